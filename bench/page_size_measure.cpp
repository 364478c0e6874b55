// Size and error of a PDF page in each of its forms, on pages scanned
// through the simulated scanner and the library's image steps: a grey text
// page at 300 dpi (97 English and 80 Chinese words on grainy paper with
// dust), the same on paper of a finer grain and on smooth paper, and a
// colour letter with a
// logo, a photo and text. Each form is rendered back at the page's
// resolution and compared with the scan sample by sample (mean absolute
// error). With --ocr the searchable PDF of the grey pages is made in each
// form and pdftotext's words are counted. One table row per page and form.
//
//   page_size_measure [--ocr] [--alternative] [--keep DIR]
//
// --alternative adds what a user would do instead: the scan saved as PNG,
// img2pdf, then ocrmypdf -l chi_sim+eng.
//
// Two renderers: pdftoppm interpolates images it draws at
// their own size, so even a lossless page comes back with an error of about
// 3.5; pdftocairo draws such an image as stored. Both columns are printed.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "documentwriter.h"
#include "scannedpages.h"
#include "scannersim.h"
#include "sheet_pipeline.h"

using namespace savrin;

namespace {

const char* const englishWords[] = {
    "the",      "quarterly", "report",     "shows",     "steady",   "growth",    "in",       "exports",  "and",
    "services", "please",    "return",     "signed",    "contract", "before",    "Friday",   "morning",  "scanner",
    "pages",    "become",    "searchable", "documents", "for",      "archive",   "invoice",  "payment",  "received",
    "with",     "thanks",    "from",       "our",       "office",   "delivery",  "address",  "changed",  "last",
    "month",    "customer",  "number",     "account",   "balance",  "due",       "within",   "thirty",   "days",
    "of",       "date",      "questions",  "about",     "this",     "letter",    "call",     "support",  "team",
    "weekdays", "between",   "nine",       "five",      "meeting",  "minutes",   "were",     "approved", "by",
    "board",    "members",   "present",    "budget",    "next",     "year",      "includes", "new",      "equipment",
    "training", "staff",     "travel",     "costs",     "remain",   "unchanged", "summary",  "table",    "below",
    "lists",    "every",     "item",       "price",     "quantity", "total",     "amount",   "tax",      "included",
    "where",    "required",  "law",        "signature", "name",     "order",     "form"};
const char* const chineseWords[] = {
    "本季度", "报告",   "显示",   "出口",   "服务业", "稳定", "增长", "请",   "星期五", "上午", "之前", "寄回",
    "签好",   "合同",   "扫描仪", "每一张", "变成",   "正反", "两面", "图像", "发票",   "付款", "已经", "收到",
    "感谢",   "办公室", "地址",   "更改",   "上个月", "客户", "编号", "账户", "余额",   "到期", "日期", "问题",
    "信件",   "电话",   "支持",   "团队",   "工作日", "会议", "记录", "批准", "董事会", "成员", "预算", "明年",
    "包括",   "设备",   "培训",   "员工",   "差旅",   "费用", "保持", "不变", "摘要",   "表格", "列出", "项目",
    "价格",   "数量",   "总额",   "税款",   "法律",   "要求", "签名", "姓名", "档案",   "文件", "搜索", "页面",
    "纸张",   "黑白",   "彩色",   "灰度",   "分辨率", "压缩", "清晰", "文字"};

// The text page as printed: 97 English words, then 80 Chinese words, in
// lines of about 15 cm.
QImage textPaper(double grain, QStringList& english, QStringList& chinese)
{
    english.clear();
    chinese.clear();
    QImage paper = doctest::blankPaper(11, grain, 10);
    QStringList lines;
    QString line;
    for (const char* w : englishWords) {
        english << w;
        if (line.size() + std::strlen(w) > 60) {
            lines << line.trimmed();
            line.clear();
        }
        line += QString(w) + " ";
    }
    lines << line.trimmed();
    line.clear();
    for (const char* w : chineseWords) {
        chinese << QString::fromUtf8(w);
        if (line.size() + 3 > 32) {
            lines << line;
            line.clear();
        }
        line += QString::fromUtf8(w);
    }
    lines << line;
    doctest::printLines(paper, lines, 42);
    return paper;
}

// A letter in colour: a logo (a blue disc, a red bar, the firm's name in
// green), a photo (sky, hills and a sun with fine texture), and text.
QImage colourLetter()
{
    const QImage grain = doctest::blankPaper(21, 3.0, 10);
    QImage img = grain.convertToFormat(QImage::Format_RGB888);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 70, 170));
    p.drawEllipse(QRectF(280, 200, 220, 220));
    p.setBrush(QColor(200, 40, 40));
    p.drawRect(QRectF(540, 330, 700, 36));
    p.setPen(QColor(20, 120, 60));
    p.setFont(doctest::cjkFont(90));
    p.drawText(QPoint(540, 300), "Northfield Tiles");
    // The photo: 12 × 8 cm.
    const QRectF photo(280, 700, 1417, 945);
    QLinearGradient sky(photo.topLeft(), photo.bottomLeft());
    sky.setColorAt(0, QColor(90, 150, 230));
    sky.setColorAt(1, QColor(200, 220, 240));
    p.fillRect(photo, sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 210, 60));
    p.drawEllipse(QPointF(photo.right() - 250, photo.top() + 220), 110, 110);
    QPainterPath hills;
    hills.moveTo(photo.left(), photo.bottom());
    for (int x = 0; x <= 1417; x += 20)
        hills.lineTo(photo.left() + x, photo.top() + 560 + 90 * std::sin(x / 180.0) + 40 * std::sin(x / 47.0));
    hills.lineTo(photo.right(), photo.bottom());
    p.setBrush(QColor(60, 130, 50));
    p.drawPath(hills);
    p.end();
    // Texture of grass and leaves in the lower part of the photo.
    uint32_t s = 7;
    for (int y = int(photo.top()) + 500; y < int(photo.bottom()); ++y) {
        uchar* row = img.scanLine(y);
        for (int x = int(photo.left()); x < int(photo.right()); ++x) {
            s = s * 1103515245u + 12345u;
            const int d = int((s >> 16) % 41) - 20;
            uchar* px = row + 3 * x;
            if (px[1] > px[0] + 30)
                for (int k = 0; k < 3; ++k)
                    px[k] = uchar(std::max(0, std::min(255, px[k] + d)));
        }
    }
    QStringList lines;
    for (int i = 0; i < 12; ++i)
        lines << "Dear customer, the tiles you ordered are ready for delivery next week.";
    QImage text = img;
    {
        QPainter t(&text);
        t.setPen(QColor(20, 20, 20));
        t.setFont(doctest::cjkFont(42));
        for (int i = 0; i < lines.size(); ++i)
            t.drawText(QPoint(280, 1900 + i * 84), lines[i]);
    }
    return text;
}

struct Scanned {
    DocumentPage page;
};

// Prints the paper on a sheet and scans it: the page as the library
// delivers it.
bool scan(const QImage& paper, const QString& dir, const QString& name, int dpi, PageKind kind, DocumentPage& page)
{
    const QString path = QDir(dir).filePath(name + ".png");
    const QString backPath = QDir(dir).filePath(name + "-back.png");
    if (!paper.save(path) || !doctest::blankPaper(12, 3.0, 0).save(backPath))
        return false;
    scansim::Sheet sheet = scansim::a4();
    sheet.frontImage = path.toStdString();
    sheet.backImage = backPath.toStdString();
    const bool colour = kind == PageKind::Colour;
    const std::vector<uint8_t> raw = scansim::encodeSheet(sheet, dpi, colour);
    ImageSteps steps;
    auto info = std::make_unique<ImgProcess::DataInfo>();
    info->Data = new uchar[raw.size()];
    std::copy(raw.begin(), raw.end(), info->Data);
    info->DataLen = static_cast<int>(raw.size());
    info->ImgDPI = dpi;
    info->ImgChannel = colour ? 3 : 1;
    SheetBmps bmps;
    processSheet(steps, info.get(), bmps);
    QString error;
    return !bmps.dropped && bmps.front && DocumentPage::fromBmp(bmps.front, bmps.frontLen, dpi, kind, page, &error);
}

// The mean absolute error of the PDF's first page rendered at the page's
// resolution, against the scan.
double renderedError(const QString& renderer, const QString& pdf, const DocumentPage& page, const QString& dir)
{
    const QString prefix = QDir(dir).filePath("render");
    QStringList args = {"-r", QString::number(page.dpi()), "-singlefile"};
    if (page.channels() == 1)
        args << "-gray";
    if (renderer == "pdftocairo")
        args << "-png";
    args << pdf << prefix;
    if (QProcess::execute(renderer, args) != 0)
        return -1;
    const QString file = prefix + (renderer == "pdftocairo" ? ".png" : (page.channels() == 1 ? ".pgm" : ".ppm"));
    QImage rendered(file);
    QFile::remove(file);
    if (rendered.isNull())
        return -1;
    rendered = rendered.convertToFormat(page.channels() == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    const int w = rendered.width(), h = rendered.height(), c = page.channels();
    double sum = 0;
    long long n = 0;
    for (int y = 0; y < std::min(h, page.height()); ++y)
        for (int x = 0; x < std::min(w, page.width()) * c; ++x, ++n)
            sum += std::abs(int(rendered.constScanLine(y)[x]) - int(page.row(y)[x]));
    // A rendering of another size counts its missing part as wholly wrong.
    const long long all = static_cast<long long>(page.width()) * page.height() * c;
    return (sum + 255.0 * (all - n)) / all;
}

QString extractedText(const QString& pdf)
{
    QProcess p;
    p.start("pdftotext", {"-enc", "UTF-8", pdf, "-"});
    p.waitForFinished(-1);
    QString text = QString::fromUtf8(p.readAllStandardOutput());
    text.remove(QRegularExpression("\\s"));
    return text.toLower();
}

int wordsFound(const QStringList& words, const QString& text)
{
    int found = 0;
    for (const QString& w : words)
        found += text.contains(w.toLower());
    return found;
}

// What a user would do instead: the scan saved as PNG, img2pdf, then
// ocrmypdf with the same languages (its default optimisation).
bool measureAlternative(const DocumentPage& page, const QString& stem, const QString& dir, long long today,
                        const QStringList& english, const QStringList& chinese)
{
    const QImage::Format format = page.channels() == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
    const QImage img(page.pixels().data(), page.width(), page.height(), page.width() * page.channels(), format);
    const QString png = QDir(dir).filePath(stem + "-scan.png");
    const QString plain = QDir(dir).filePath(stem + "-img2pdf.pdf");
    const QString searchable = QDir(dir).filePath(stem + "-ocrmypdf.pdf");
    QImage copy = img.copy();
    copy.setDotsPerMeterX(static_cast<int>(std::lround(page.dpi() / 0.0254)));
    copy.setDotsPerMeterY(static_cast<int>(std::lround(page.dpi() / 0.0254)));
    if (!copy.save(png) || QProcess::execute("img2pdf", {png, "-o", plain}) != 0) {
        std::fprintf(stderr, "img2pdf failed\n");
        return false;
    }
    QProcess ocrmypdf;
    ocrmypdf.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ocrmypdf.start("ocrmypdf", {"-q", "-l", "chi_sim+eng", plain, searchable});
    if (!ocrmypdf.waitForFinished(-1) || ocrmypdf.exitCode() != 0) {
        std::fprintf(stderr, "ocrmypdf failed\n");
        return false;
    }
    const char* forms[] = {"img2pdf", "img2pdf + ocrmypdf"};
    const QString files[] = {plain, searchable};
    for (int i = 0; i < 2; ++i) {
        const long long bytes = QFileInfo(files[i]).size();
        std::printf("%-26s %-18s %10lld %8.3f %12.2f %12.2f\n", "", forms[i], bytes, double(bytes) / today,
                    renderedError("pdftocairo", files[i], page, dir), renderedError("pdftoppm", files[i], page, dir));
    }
    if (page.channels() == 1) {
        const QString text = extractedText(searchable);
        std::printf("%-26s %-18s pdftotext finds %d of %d English and %d of %d Chinese words\n", "", forms[1],
                    wordsFound(english, text), int(english.size()), wordsFound(chinese, text), int(chinese.size()));
    }
    return true;
}

struct Form {
    const char* name;
    PageCompression compression;
    int quality;
    bool lossless;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    bool ocr = false;
    bool alternative = false;
    QString keep;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--ocr")
            ocr = true;
        else if (std::string(argv[i]) == "--alternative")
            alternative = true;
        else if (std::string(argv[i]) == "--keep" && i + 1 < argc)
            keep = argv[++i];
    }
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);

    QStringList english, chinese;
    struct PageCase {
        const char* name;
        QImage paper;
        PageKind kind;
        DocumentPage page;
    } pages[] = {{"text page, 300 dpi grey", textPaper(3.0, english, chinese), PageKind::Grey, {}},
                 {"same, finer paper grain", textPaper(1.0, english, chinese), PageKind::Grey, {}},
                 {"same, smooth paper", textPaper(0.0, english, chinese), PageKind::Grey, {}},
                 {"colour letter, 300 dpi", colourLetter(), PageKind::Colour, {}}};
    const Form forms[] = {{"JPEG q85 (today)", PageCompression::Jpeg, 85, false},
                          {"lossless", PageCompression::Jpeg, 85, true},
                          {"mrc", PageCompression::Mrc, 85, false},
                          {"auto", PageCompression::Auto, 85, false}};
    std::printf("text page: %d English and %d Chinese words\n", int(sizeof englishWords / sizeof *englishWords),
                int(sizeof chineseWords / sizeof *chineseWords));
    std::printf("%-26s %-18s %10s %8s %12s %12s\n", "page", "form", "bytes", "share", "error cairo", "error ppm");
    for (PageCase& pc : pages) {
        const QString stem = QString("page%1").arg(&pc - pages);
        if (!scan(pc.paper, dir, stem, 300, pc.kind, pc.page)) {
            std::fprintf(stderr, "%s: the scan failed\n", pc.name);
            return 1;
        }
        long long today = 0;
        for (const Form& f : forms) {
            WriteOptions o;
            o.overwrite = true;
            o.compression = f.compression;
            o.jpegQuality = f.quality;
            o.lossless = f.lossless;
            const QString pdf =
                QDir(dir).filePath(QString("%1-%2.pdf").arg(stem, f.name).remove(' ').remove('(').remove(')'));
            QString error;
            if (!writePageFile(pdf, DocumentFormat::Pdf, pc.page, o, &error)) {
                std::fprintf(stderr, "%s: %s\n", f.name, error.toLocal8Bit().constData());
                return 1;
            }
            const long long bytes = QFileInfo(pdf).size();
            if (today == 0)
                today = bytes;
            std::printf("%-26s %-18s %10lld %8.3f %12.2f %12.2f\n", pc.name, f.name, bytes, double(bytes) / today,
                        renderedError("pdftocairo", pdf, pc.page, dir), renderedError("pdftoppm", pdf, pc.page, dir));
            if (ocr && pc.kind == PageKind::Grey && !f.lossless) {
                o.ocrLanguages = "chi_sim+eng";
                const QString searchable = pdf + ".ocr.pdf";
                if (!writePageFile(searchable, DocumentFormat::Pdf, pc.page, o, &error)) {
                    std::fprintf(stderr, "%s: %s\n", f.name, error.toLocal8Bit().constData());
                    return 1;
                }
                const QString text = extractedText(searchable);
                std::printf("%-26s %-18s pdftotext finds %d of %d English and %d of %d Chinese words\n", "", f.name,
                            wordsFound(english, text), int(english.size()), wordsFound(chinese, text),
                            int(chinese.size()));
            }
        }
        if (alternative && !measureAlternative(pc.page, stem, dir, today, english, chinese))
            return 1;
    }
    return 0;
}
