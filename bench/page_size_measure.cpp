// Size and error of a PDF page in each of its forms, on pages scanned
// through the simulated scanner and the library's image steps: the text
// page bench/searchable_pdf_pace.sh scans (97 English and 80 Chinese words
// drawn by ImageMagick on white), a grey text page at 300 dpi (97 English
// and 80 Chinese words on grainy paper with dust), the same on paper of a
// finer grain and on smooth paper, and a colour letter with a logo, a photo
// and text. Each form is rendered back at the page's resolution and
// compared with the scan sample by sample (mean absolute error). With --ocr
// the searchable PDF of the grey pages is made in each
// form and pdftotext's words are counted. One table row per page and form.
//
//   page_size_measure [--ocr] [--alternative] [--map] [--page N] [--keep DIR]
//
// --map breaks each error down by where it lies (stroke bodies, stroke
// edges, logo, photo, plain paper), and gives the error the paper's grain
// alone makes against its smooth mean. --page N measures only the Nth page
// (from 0).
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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "documentwriter.h"
#include "mrclayers.h"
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

// The page bench/searchable_pdf_pace.sh scans: the same words drawn by
// ImageMagick on white, 48 points, ten English or eight Chinese words a
// line. Null when ImageMagick or the font is missing.
QImage pacePage(const QString& dir, QStringList& english, QStringList& chinese)
{
    const QString en = "The quick brown fox jumps over the lazy dog near the river bank "
                       "Invoice number seven was paid in full on the third of May by bank transfer "
                       "Please keep this letter with your records for at least ten years "
                       "Our office will be closed during the public holidays in October "
                       "The meeting about the new budget starts at nine in the morning "
                       "Every scanned page becomes part of a searchable document archive "
                       "Shipping costs are included in the total amount shown below "
                       "Contact the service desk if any figure on this statement is wrong Thank you";
    const QString zh = QString::fromUtf8("扫描 文档 发票 日期 金额 北京 上海 广州 深圳 天津 "
                                         "中文 识别 测试 页面 图像 文字 打印 纸张 表格 合同 "
                                         "今天 天气 很好 我们 一起 学习 工作 会议 时间 地点 "
                                         "公司 客户 服务 电话 地址 邮箱 价格 数量 总计 付款 "
                                         "银行 账户 转账 收据 报告 年度 预算 计划 项目 经理 "
                                         "部门 员工 培训 安全 质量 标准 检查 记录 档案 保存 "
                                         "办公 设备 维修 申请 批准 签字 盖章 复印 传真 快递 "
                                         "国家 城市 人民 经济 发展 科学 技术 教育 文化 历史");
    english = en.split(' ');
    chinese = zh.split(' ');
    QStringList args = {"-size",      "2480x3508", "xc:white", "-font", "Noto-Sans-CJK-SC",
                        "-pointsize", "48",        "-fill",    "black"};
    int y = 300;
    for (int i = 0; i < english.size(); i += 10, y += 120)
        args << "-annotate" << QString("+200+%1").arg(y) << english.mid(i, 10).join(' ');
    for (int i = 0; i < chinese.size(); i += 8, y += 120)
        args << "-annotate" << QString("+200+%1").arg(y) << chinese.mid(i, 8).join(' ');
    const QString file = QDir(dir).filePath("pace-page.png");
    args << file;
    if (QProcess::execute("convert", args) != 0)
        return QImage();
    return QImage(file);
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

// The PDF's first page rendered at the page's resolution, as the page's
// kind; null when the renderer failed.
QImage renderedPage(const QString& renderer, const QString& pdf, const DocumentPage& page, const QString& dir)
{
    const QString prefix = QDir(dir).filePath("render");
    QStringList args = {"-r", QString::number(page.dpi()), "-singlefile"};
    if (page.channels() == 1)
        args << "-gray";
    if (renderer == "pdftocairo")
        args << "-png";
    args << pdf << prefix;
    if (QProcess::execute(renderer, args) != 0)
        return QImage();
    const QString file = prefix + (renderer == "pdftocairo" ? ".png" : (page.channels() == 1 ? ".pgm" : ".ppm"));
    QImage rendered(file);
    QFile::remove(file);
    if (rendered.isNull())
        return rendered;
    return rendered.convertToFormat(page.channels() == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
}

// The mean absolute error of a rendering against the scan.
double meanError(const QImage& rendered, const DocumentPage& page)
{
    if (rendered.isNull())
        return -1;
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

double renderedError(const QString& renderer, const QString& pdf, const DocumentPage& page, const QString& dir)
{
    return meanError(renderedPage(renderer, pdf, page, dir), page);
}

// Where the error of a rendering lies: the scan's pixels in classes (the
// body of the strokes, their edges up to 2 pixels around the body, the
// regions a page names, such as its logo and photo, and the plain paper),
// each with its share of the page, its own mean error and what it adds to
// the page's mean error.
enum PixelClass { Body, Edge, Logo, Photo, Paper, classCount };
const char* const classNames[classCount] = {"stroke body", "stroke edge", "logo", "photo", "paper"};

struct Regions {
    QRect logo, photo; // in the page's pixels; empty when the page has none
};

std::vector<uint8_t> lumaOf(const DocumentPage& page)
{
    if (page.channels() == 1)
        return page.pixels();
    std::vector<uint8_t> luma(static_cast<size_t>(page.width()) * page.height());
    const uint8_t* s = page.pixels().data();
    for (size_t i = 0; i < luma.size(); ++i, s += 3)
        luma[i] = static_cast<uint8_t>((s[0] * 299 + s[1] * 587 + s[2] * 114 + 500) / 1000);
    return luma;
}

std::vector<uint8_t> pixelClasses(const DocumentPage& page, const Regions& regions)
{
    const int w = page.width(), h = page.height();
    const std::vector<uint8_t> luma = lumaOf(page);
    const int ink = paperGrey(luma) * 55 / 100;
    std::vector<uint8_t> cls(luma.size(), Paper);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (luma[static_cast<size_t>(y) * w + x] >= ink)
                continue;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx >= 0 && yy >= 0 && xx < w && yy < h)
                        cls[static_cast<size_t>(yy) * w + xx] = Edge;
                }
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t& c = cls[static_cast<size_t>(y) * w + x];
            if (regions.photo.contains(x, y))
                c = Photo;
            else if (regions.logo.contains(x, y))
                c = Logo;
            else if (luma[static_cast<size_t>(y) * w + x] < ink)
                c = Body;
        }
    return cls;
}

// The error a perfectly smooth background would leave on the plain paper:
// each paper sample against the mean of the paper samples among the 9 × 9
// around it.
double grainAlone(const DocumentPage& page, const std::vector<uint8_t>& cls)
{
    const int w = page.width(), h = page.height(), c = page.channels(), r = 4;
    const auto isPaper = [&](int x, int y) { return cls[static_cast<size_t>(y) * w + x] == Paper; };
    double sum = 0;
    long long n = 0;
    for (int ch = 0; ch < c; ++ch) {
        // Sums and counts of the paper samples above and left of each point.
        const size_t stride = static_cast<size_t>(w) + 1;
        std::vector<long long> sums(stride * (h + 1), 0);
        std::vector<int> counts(stride * (h + 1), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool paper = isPaper(x, y);
                const size_t i = (y + 1) * stride + x + 1;
                sums[i] = (paper ? page.row(y)[x * c + ch] : 0) + sums[i - 1] + sums[i - stride] - sums[i - stride - 1];
                counts[i] = paper + counts[i - 1] + counts[i - stride] - counts[i - stride - 1];
            }
        const auto box = [&](const auto& v, int x, int y) {
            const size_t lo = (y - r) * stride, hi = (y + r + 1) * stride;
            return v[hi + x + r + 1] - v[hi + x - r] - v[lo + x + r + 1] + v[lo + x - r];
        };
        for (int y = r; y < h - r; ++y)
            for (int x = r; x < w - r; ++x) {
                if (!isPaper(x, y))
                    continue;
                sum += std::abs(page.row(y)[x * c + ch] - double(box(sums, x, y)) / box(counts, x, y));
                ++n;
            }
    }
    return n ? sum / n : 0;
}

void printErrorMap(const char* renderer, const QImage& rendered, const DocumentPage& page,
                   const std::vector<uint8_t>& cls)
{
    if (rendered.isNull())
        return;
    // Over the part both cover (a rendering may be a pixel larger).
    const int c = page.channels();
    double sum[classCount] = {};
    long long count[classCount] = {};
    for (int y = 0; y < std::min(page.height(), rendered.height()); ++y)
        for (int x = 0; x < std::min(page.width(), rendered.width()); ++x) {
            const int k = cls[static_cast<size_t>(y) * page.width() + x];
            ++count[k];
            for (int ch = 0; ch < c; ++ch)
                sum[k] += std::abs(int(rendered.constScanLine(y)[x * c + ch]) - int(page.row(y)[x * c + ch]));
        }
    double all = 0;
    for (long long n : count)
        all += double(n) * c;
    std::printf("%-26s   %-10s", "", renderer);
    for (int k = 0; k < classCount; ++k)
        if (count[k])
            std::printf("  %s %.1f%%: %.2f (+%.3f)", classNames[k], 100.0 * count[k] * c / all, sum[k] / (count[k] * c),
                        sum[k] / all);
    std::printf("\n");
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
    bool map = false;
    int only = -1;
    QString keep;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--ocr")
            ocr = true;
        else if (std::string(argv[i]) == "--alternative")
            alternative = true;
        else if (std::string(argv[i]) == "--map")
            map = true;
        else if (std::string(argv[i]) == "--page" && i + 1 < argc)
            only = std::atoi(argv[++i]);
        else if (std::string(argv[i]) == "--keep" && i + 1 < argc)
            keep = argv[++i];
    }
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);

    QStringList english, chinese, paceEnglish, paceChinese;
    struct PageCase {
        const char* name;
        QImage paper;
        PageKind kind;
        Regions regions;
        const QStringList* english;
        const QStringList* chinese;
        DocumentPage page;
    } pages[] = {
        {"pace script's text page",
         pacePage(dir, paceEnglish, paceChinese),
         PageKind::Grey,
         {},
         &paceEnglish,
         &paceChinese,
         {}},
        {"text page, 300 dpi grey", textPaper(3.0, english, chinese), PageKind::Grey, {}, &english, &chinese, {}},
        {"same, finer paper grain", textPaper(1.0, english, chinese), PageKind::Grey, {}, &english, &chinese, {}},
        {"same, smooth paper", textPaper(0.0, english, chinese), PageKind::Grey, {}, &english, &chinese, {}},
        {"colour letter, 300 dpi",
         colourLetter(),
         PageKind::Colour,
         {QRect(270, 190, 980, 190), QRect(280, 700, 1417, 945)},
         &english,
         &chinese,
         {}}};
    const Form forms[] = {{"JPEG q85 (today)", PageCompression::Jpeg, 85, false},
                          {"lossless", PageCompression::Jpeg, 85, true},
                          {"mrc", PageCompression::Mrc, 85, false},
                          {"auto", PageCompression::Auto, 85, false}};
    std::printf("%-26s %-18s %10s %8s %12s %12s\n", "page", "form", "bytes", "share", "error cairo", "error ppm");
    for (PageCase& pc : pages) {
        const QString stem = QString("page%1").arg(&pc - pages);
        if (only >= 0 && only != &pc - pages)
            continue;
        if (pc.paper.isNull()) {
            std::fprintf(stderr, "%s: not drawn (ImageMagick's convert and the Noto CJK font are needed)\n", pc.name);
            continue;
        }
        if (!scan(pc.paper, dir, stem, 300, pc.kind, pc.page)) {
            std::fprintf(stderr, "%s: the scan failed\n", pc.name);
            return 1;
        }
        const std::vector<uint8_t> classes = map ? pixelClasses(pc.page, pc.regions) : std::vector<uint8_t>();
        if (map)
            std::printf("%-26s grain alone (paper against its 9 x 9 mean): %.2f\n", pc.name,
                        grainAlone(pc.page, classes));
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
            const QImage cairo = renderedPage("pdftocairo", pdf, pc.page, dir);
            const QImage ppm = renderedPage("pdftoppm", pdf, pc.page, dir);
            std::printf("%-26s %-18s %10lld %8.3f %12.2f %12.2f\n", pc.name, f.name, bytes, double(bytes) / today,
                        meanError(cairo, pc.page), meanError(ppm, pc.page));
            if (map && !f.lossless && f.compression != PageCompression::Auto) {
                printErrorMap("pdftocairo", cairo, pc.page, classes);
                printErrorMap("pdftoppm", ppm, pc.page, classes);
            }
            if (ocr && pc.kind == PageKind::Grey && !f.lossless) {
                o.ocrLanguages = "chi_sim+eng";
                const QString searchable = pdf + ".ocr.pdf";
                if (!writePageFile(searchable, DocumentFormat::Pdf, pc.page, o, &error)) {
                    std::fprintf(stderr, "%s: %s\n", f.name, error.toLocal8Bit().constData());
                    return 1;
                }
                const QString text = extractedText(searchable);
                std::printf("%-26s %-18s pdftotext finds %d of %d English and %d of %d Chinese words\n", "", f.name,
                            wordsFound(*pc.english, text), int(pc.english->size()), wordsFound(*pc.chinese, text),
                            int(pc.chinese->size()));
            }
        }
        if (alternative && !measureAlternative(pc.page, stem, dir, today, *pc.english, *pc.chinese))
            return 1;
    }
    return 0;
}
