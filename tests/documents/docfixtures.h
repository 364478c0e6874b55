#pragma once

// Pages for the document tests, and the standard tools that check the files.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <vector>

#include "documentpage.h"
#include "scannersim.h"
#include "sheet_pipeline.h"
#include "testtime.h"

namespace doctest {

using savrin::DocumentPage;
using savrin::PageKind;

inline const char* kindName(PageKind k)
{
    return k == PageKind::BlackWhite ? "bw" : (k == PageKind::Grey ? "grey" : "colour");
}

// Runs a tool; its standard output (and error, when asked) as text.
struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
inline ToolResult runTool(const QString& program, const QStringList& args, int baseMs = 120000)
{
    QProcess p;
    p.start(program, args);
    ToolResult r;
    if (!p.waitForStarted(testtime::ms(10000)))
        return r;
    p.waitForFinished(testtime::ms(baseMs));
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The first number following `label` in `text` (e.g. "Pages:").
inline double numberAfter(const QString& text, const QString& label)
{
    const QRegularExpression re(QRegularExpression::escape(label) + "\\s*([0-9.]+)");
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// The simulator's chart of one side as printed, as a page of the given
// kind (black-and-white: the grey chart cut at mid-grey).
inline DocumentPage chartPage(PageKind kind, int dpi, double widthMm = 105, double heightMm = 148, int number = 1)
{
    scansim::Sheet sheet = scansim::a4();
    sheet.widthMm = widthMm;
    sheet.heightMm = heightMm;
    sheet.number = number;
    const scansim::Image img = scansim::renderSheetSide(sheet, scansim::Side::Front, dpi, kind == PageKind::Colour);
    DocumentPage page;
    QString error;
    EXPECT_TRUE(DocumentPage::fromPixels(img.pixels, img.width, img.height, dpi, kind, page, &error))
        << error.toStdString();
    return page;
}

// A sheet through the simulated scanner's raw data and the library's image
// steps (split, tilt correction, binarization for black-and-white), as the
// BMP file images the library delivers.
struct ScannedSheet {
    std::vector<uint8_t> front, back;
};
inline ScannedSheet scanSheet(const scansim::Sheet& sheet, int dpi, PageKind kind)
{
    const bool colour = kind == PageKind::Colour;
    const std::vector<uint8_t> raw = scansim::encodeSheet(sheet, dpi, colour);
    savrin::ImageSteps steps;
    auto info = std::make_unique<savrin::ImgProcess::DataInfo>();
    info->Data = new uchar[raw.size()];
    std::copy(raw.begin(), raw.end(), info->Data);
    info->DataLen = static_cast<int>(raw.size());
    info->ImgDPI = dpi;
    info->ImgChannel = colour ? 3 : 1;
    savrin::SheetBmps bmps;
    savrin::processSheet(steps, info.get(), bmps, kind == PageKind::BlackWhite ? -1 : -2);
    ScannedSheet out;
    EXPECT_FALSE(bmps.dropped);
    if (bmps.front)
        out.front.assign(bmps.front, bmps.front + bmps.frontLen);
    if (bmps.back)
        out.back.assign(bmps.back, bmps.back + bmps.backLen);
    return out;
}

inline DocumentPage pageFromBmp(const std::vector<uint8_t>& bmp, int dpi, PageKind kind)
{
    DocumentPage page;
    QString error;
    EXPECT_TRUE(DocumentPage::fromBmp(bmp.data(), static_cast<long long>(bmp.size()), dpi, kind, page, &error))
        << error.toStdString();
    return page;
}

// The pixels of a decoded image as a page of the given kind would hold them.
inline std::vector<uint8_t> pixelsOf(const QImage& image, PageKind kind)
{
    const QImage img =
        image.convertToFormat(kind == PageKind::Colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    const int c = kind == PageKind::Colour ? 3 : 1;
    std::vector<uint8_t> px(static_cast<size_t>(img.width()) * img.height() * c);
    for (int y = 0; y < img.height(); ++y)
        std::copy(img.constScanLine(y), img.constScanLine(y) + img.width() * c,
                  px.begin() + static_cast<long>(y) * img.width() * c);
    return px;
}

// Mean absolute difference and peak signal-to-noise ratio of two equally
// sized pixel arrays.
struct Difference {
    double mean = 0;
    double psnr = 0;
};
inline Difference difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    Difference d;
    if (a.size() != b.size() || a.empty()) {
        d.mean = 255;
        return d;
    }
    double sum = 0, sq = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double e = double(a[i]) - double(b[i]);
        sum += std::fabs(e);
        sq += e * e;
    }
    d.mean = sum / a.size();
    const double mse = sq / a.size();
    d.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    return d;
}

} // namespace doctest
