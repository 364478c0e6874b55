#include "recognizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>

#include <iterator>
#include <mutex>

#ifdef SAVRIN_WITH_OPENMP
#include <omp.h>
#endif

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "documentpage.h"
#include "documentwriter.h"

namespace savrin {

namespace {

// Loading and releasing languages touches the engine's shared tables;
// recognition itself runs in parallel, one engine per thread.
std::mutex& engineSetupMutex()
{
    static std::mutex m;
    return m;
}

bool hasRecognitionData(const QString& dir)
{
    return !dir.isEmpty() && !QDir(dir).entryList({"*.traineddata"}, QDir::Files | QDir::Readable).isEmpty();
}

// Characters of scripts written without spaces between words.
bool isUnspacedScript(uint cp)
{
    return (cp >= 0x2E80 && cp <= 0x9FFF)    // CJK radicals, punctuation, kana, ideographs
           || (cp >= 0xAC00 && cp <= 0xD7AF) // Hangul syllables
           || (cp >= 0xF900 && cp <= 0xFAFF) // compatibility ideographs
           || (cp >= 0xFF00 && cp <= 0xFFEF) // full-width forms
           || (cp >= 0x20000 && cp <= 0x3FFFF);
}

// Tesseract cuts Chinese lines into short pieces; written apart, a viewer's
// search and text extraction see spaces inside words. Neighbours on one line
// whose touching characters are both of such scripts become one word.
void joinUnspacedWords(std::vector<RecognizedWord>& words, const std::vector<int>& lineOf)
{
    std::vector<RecognizedWord> joined;
    int lastLine = -1;
    for (size_t i = 0; i < words.size(); ++i) {
        RecognizedWord& w = words[i];
        if (!joined.empty() && lineOf[i] == lastLine) {
            RecognizedWord& prev = joined.back();
            const QVector<uint> a = prev.text.toUcs4(), b = w.text.toUcs4();
            if (!a.isEmpty() && !b.isEmpty() && isUnspacedScript(a.back()) && isUnspacedScript(b.front())) {
                prev.text += w.text;
                prev.x1 = std::max(prev.x1, w.x1);
                prev.y0 = std::min(prev.y0, w.y0);
                prev.y1 = std::max(prev.y1, w.y1);
                continue;
            }
        }
        joined.push_back(std::move(w));
        lastLine = lineOf[i];
    }
    words.swap(joined);
}

bool cancelRequested(void* flag, int)
{
    return flag && static_cast<const std::atomic<bool>*>(flag)->load();
}

// The engine splits its work over threads of its own, on every core, for
// each page. Pages are recognised in parallel already, one per worker, so
// those threads only oversubscribe the cores (the kernel's time goes into
// switching between them): an engine runs on its caller's thread alone.
// The limit holds for the calling thread only and is put back afterwards.
class SingleThreadedEngine
{
public:
    SingleThreadedEngine()
    {
#ifdef SAVRIN_WITH_OPENMP
        _levels = omp_get_max_active_levels();
        omp_set_max_active_levels(0);
#endif
    }
    ~SingleThreadedEngine()
    {
#ifdef SAVRIN_WITH_OPENMP
        omp_set_max_active_levels(_levels);
#endif
    }
    SingleThreadedEngine(const SingleThreadedEngine&) = delete;
    SingleThreadedEngine& operator=(const SingleThreadedEngine&) = delete;

private:
    int _levels = 1;
};

struct IdleEngines {
    std::mutex m;
    std::vector<std::unique_ptr<Recognizer>> engines;
};

// Never destroyed: engines still idle at exit would be ended after the
// engine library's own tables are gone.
IdleEngines& idleEngines()
{
    static IdleEngines* idle = new IdleEngines;
    return *idle;
}

} // namespace

QString recognitionDataPath()
{
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty()) {
        if (hasRecognitionData(prefix))
            return QDir(prefix).absolutePath();
        if (hasRecognitionData(prefix + "/tessdata"))
            return QDir(prefix + "/tessdata").absolutePath();
        return QDir(prefix).absolutePath(); // named but empty: nothing is installed there
    }
    const char* const candidates[] = {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                                      "/usr/share/tessdata", "/usr/local/share/tessdata"};
    for (const char* dir : candidates)
        if (hasRecognitionData(dir))
            return dir;
    return candidates[0];
}

bool validRecognitionLanguages(const QString& languages)
{
    // Names only: a language becomes part of a file name.
    static const QRegularExpression pattern("^[A-Za-z0-9_]+(\\+[A-Za-z0-9_]+)*$");
    return pattern.match(languages).hasMatch();
}

bool checkRecognitionLanguages(const QString& languages, QString* error)
{
    if (!validRecognitionLanguages(languages)) {
        if (error)
            *error =
                QString("invalid recognition languages \"%1\" (names joined by '+', e.g. chi_sim+eng)").arg(languages);
        return false;
    }
    const QString dir = recognitionDataPath();
    QStringList missing;
    for (const QString& lang : languages.split('+')) {
        const QFileInfo data(dir + "/" + lang + ".traineddata");
        if (!data.isFile() || !data.isReadable() || data.size() == 0)
            missing << lang;
    }
    if (!missing.isEmpty()) {
        if (error)
            *error = QString("recognition language %1 is not installed (no %2.traineddata in %3)")
                         .arg(missing.join(", "), missing.first(), dir);
        return false;
    }
    return true;
}

QStringList installedRecognitionLanguages()
{
    QStringList langs;
    for (const QString& f :
         QDir(recognitionDataPath()).entryList({"*.traineddata"}, QDir::Files | QDir::Readable, QDir::Name)) {
        const QString lang = f.left(f.size() - int(strlen(".traineddata")));
        if (lang != "osd" && validRecognitionLanguages(lang))
            langs << lang;
    }
    return langs;
}

Recognizer::Recognizer() = default;

Recognizer::~Recognizer()
{
    if (_api) {
        std::lock_guard<std::mutex> lock(engineSetupMutex());
        _api->End();
        _api.reset();
    }
}

bool Recognizer::init(const QString& languages, QString* error)
{
    if (!checkRecognitionLanguages(languages, error))
        return false;
    const QByteArray path = QFile::encodeName(recognitionDataPath());
    const QByteArray langs = languages.toLatin1();
    std::lock_guard<std::mutex> lock(engineSetupMutex());
    _api.reset(new tesseract::TessBaseAPI);
    // Settings of the whole process, made once: other engines may be
    // recognising (and reading them) while this one loads.
    static std::once_flag quiet;
    std::call_once(quiet, [this] {
        // The image library under the engine reports harmless trouble of
        // its own (a text box touching the page edge) on standard error; a
        // scan's output is ours to write.
        setMsgSeverity(L_SEVERITY_NONE);
        _api->SetVariable("debug_file", "/dev/null");
    });
    if (_api->Init(path.constData(), langs.constData(), tesseract::OEM_LSTM_ONLY) != 0) {
        _api.reset();
        if (error)
            *error = QString("recognition languages %1 could not be loaded from %2").arg(languages, QString(path));
        return false;
    }
    _languages = languages;
    _api->SetPageSegMode(tesseract::PSM_AUTO);
    // Chinese text has no spaces between words; keep none in the result.
    _api->SetVariable("preserve_interword_spaces", "1");
    return true;
}

RecognitionImage::RecognitionImage(const DocumentPage& page)
{
    prepare(page);
}

RecognitionImage::RecognitionImage(DocumentPage&& page)
{
    prepare(page);
    if (_page) {
        _own = std::move(page);
        _page = &_own;
    } else {
        page = DocumentPage(); // the grey copy is made: the page's pixels go
    }
}

void RecognitionImage::prepare(const DocumentPage& page)
{
    if (page.isNull())
        return;
    // Recognition reads grey pages of about 300 dpi best; finer scans are
    // averaged down by a whole factor (600 dpi: 2), which also makes them
    // four times quicker to recognise. Boxes are scaled back afterwards.
    _factor = std::max(1, (page.dpi() + 150) / 300);
    _width = page.width() / _factor;
    _height = page.height() / _factor;
    _dpi = page.dpi() / _factor;
    if (_width <= 0 || _height <= 0) {
        _width = _height = 0;
        return;
    }
    const int c = page.channels();
    if (c == 1 && _factor == 1) {
        _page = &page;
        return;
    }
    const int f = _factor;
    _grey.resize(static_cast<size_t>(_width) * _height);
    for (int y = 0; y < _height; ++y) {
        for (int x = 0; x < _width; ++x) {
            int sum = 0;
            for (int dy = 0; dy < f; ++dy) {
                const uint8_t* s = page.row(y * f + dy) + static_cast<size_t>(x) * f * c;
                for (int dx = 0; dx < f; ++dx, s += c)
                    sum += c == 3 ? (s[0] * 299 + s[1] * 587 + s[2] * 114 + 500) / 1000 : s[0];
            }
            _grey[static_cast<size_t>(y) * _width + x] = static_cast<uint8_t>(sum / (f * f));
        }
    }
}

std::vector<TextBand> RecognitionImage::bands(int maxBands) const
{
    return textBands(data(), _width, _height, _width, _dpi, maxBands);
}

int recognitionBandsPerPage()
{
    // Enough for the workers of a document to share its last pages, few
    // enough that each band holds a good part of the page (the engine lays
    // out what it sees).
    return 4;
}

bool Recognizer::recognize(const DocumentPage& page, std::vector<RecognizedWord>& words,
                           const std::atomic<bool>* cancel, QString* error)
{
    const RecognitionImage image(page);
    return recognizeBands(image, words, cancel, error);
}

bool Recognizer::recognize(DocumentPage&& page, std::vector<RecognizedWord>& words, const std::atomic<bool>* cancel,
                           QString* error)
{
    const RecognitionImage image(std::move(page));
    return recognizeBands(image, words, cancel, error);
}

// Band after band: the same words as a document's workers find, and the
// engine reads a few bands quicker than the whole page.
bool Recognizer::recognizeBands(const RecognitionImage& image, std::vector<RecognizedWord>& words,
                                const std::atomic<bool>* cancel, QString* error)
{
    words.clear();
    std::vector<RecognizedWord> band;
    for (const TextBand& b : image.bands(recognitionBandsPerPage())) {
        if (!recognize(image, b, band, cancel, error))
            return false;
        std::move(band.begin(), band.end(), std::back_inserter(words));
    }
    return true;
}

bool Recognizer::recognize(const RecognitionImage& image, const TextBand& band, std::vector<RecognizedWord>& words,
                           const std::atomic<bool>* cancel, QString* error)
{
    words.clear();
    if (!_api) {
        if (error)
            *error = "recognition not ready";
        return false;
    }
    const int top = std::max(0, band.y0), rows = std::min(band.y1, image.height()) - top;
    if (image.width() <= 0 || rows <= 0)
        return true; // nothing to read on a page (or band) of a few pixels
    // The engine copies the band's rows.
    _api->SetImage(image.data() + static_cast<size_t>(top) * image.width(), image.width(), rows, 1, image.width());
    _api->SetSourceResolution(image.dpi());
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = cancelRequested;
    monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
    int rc;
    {
        const SingleThreadedEngine oneThread;
        rc = _api->Recognize(&monitor);
    }
    if (cancel && cancel->load()) {
        _api->Clear();
        if (error)
            *error = "recognition cancelled";
        return false;
    }
    if (rc != 0) {
        _api->Clear();
        if (error)
            *error = "text recognition failed";
        return false;
    }
    readWords(top, image.factor(), words);
    _api->Clear();
    return true;
}

// The recognised words of the band whose first row is `top`, in page pixels.
void Recognizer::readWords(int top, int factor, std::vector<RecognizedWord>& words)
{
    std::unique_ptr<tesseract::ResultIterator> it(_api->GetIterator());
    std::vector<int> lineOf;
    int line = -1;
    if (it) {
        int lx0 = 0, ly0 = 0, lx1 = 0, ly1 = 0;
        int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                ++line;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &lx0, &ly0, &lx1, &ly1);
                if (!it->Baseline(tesseract::RIL_TEXTLINE, &bx0, &by0, &bx1, &by1)) {
                    bx0 = lx0;
                    bx1 = lx1;
                    by0 = by1 = ly1;
                }
            }
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!text)
                continue;
            RecognizedWord w;
            w.text = QString::fromUtf8(text.get()).trimmed();
            if (w.text.isEmpty())
                continue;
            it->BoundingBox(tesseract::RIL_WORD, &w.x0, &w.y0, &w.x1, &w.y1);
            // The line's baseline where the word begins.
            w.baseline = bx1 != bx0 ? by0 + (by1 - by0) * (w.x0 - bx0) / (bx1 - bx0) : by0;
            w.lineHeight = ly1 - ly0;
            w.x0 *= factor;
            w.y0 = (w.y0 + top) * factor;
            w.x1 *= factor;
            w.y1 = (w.y1 + top) * factor;
            w.baseline = (w.baseline + top) * factor;
            w.lineHeight *= factor;
            words.push_back(std::move(w));
            lineOf.push_back(line);
        } while (it->Next(tesseract::RIL_WORD));
    }
    joinUnspacedWords(words, lineOf);
}

int idleRecognizerLimit()
{
    // Enough for pages written one by one and the next document's first
    // workers; an idle engine holds some 50 MB.
    return 2;
}

bool RecognizerLease::take(const QString& languages, QString* error)
{
    _engine.reset();
    {
        IdleEngines& idle = idleEngines();
        std::lock_guard<std::mutex> lock(idle.m);
        for (auto it = idle.engines.begin(); it != idle.engines.end(); ++it) {
            if ((*it)->languages() == languages) {
                _engine = std::move(*it);
                idle.engines.erase(it);
                return true;
            }
        }
    }
    std::unique_ptr<Recognizer> fresh(new Recognizer);
    if (!fresh->init(languages, error))
        return false;
    _engine = std::move(fresh);
    return true;
}

RecognizerLease::~RecognizerLease()
{
    if (!_engine)
        return;
    IdleEngines& idle = idleEngines();
    std::unique_ptr<Recognizer> surplus;
    {
        std::lock_guard<std::mutex> lock(idle.m);
        idle.engines.push_back(std::move(_engine));
        if (static_cast<int>(idle.engines.size()) > idleRecognizerLimit()) {
            // The oldest goes: the newest has its languages most likely wanted next.
            surplus = std::move(idle.engines.front());
            idle.engines.erase(idle.engines.begin());
        }
    }
}

void releaseIdleRecognizers()
{
    std::vector<std::unique_ptr<Recognizer>> engines;
    IdleEngines& idle = idleEngines();
    {
        std::lock_guard<std::mutex> lock(idle.m);
        engines.swap(idle.engines);
    }
}

} // namespace savrin
