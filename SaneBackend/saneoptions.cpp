/*
 * Keeps the scan options: the descriptors a frontend lists, the values behind them and the checks
 * on new values. The constructor fills the descriptors from the tables below; control answers
 * reads itself and routes writes to setString or setWord, which passes paper sizes and corners on
 * to setGeometry. After a successful write updateActive switches dependent options on or off.
 * settings and area turn the stored indices and flags into what a scan uses, with preview
 * overriding them without changing the stored values.
 */
#include "saneoptions.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "sanedebug.h"

namespace savrinsane {

namespace {

const SANE_String_Const kSources[] = {"ADF Front", "ADF Back", "ADF Duplex", nullptr};
// Runs parallel to kSources, as _source indexes both: "ADF Duplex" at 2 gives side 0. A change to
// one table needs the same change in the other.
const int kSourceSide[] = {1, 2, 0};
const SANE_String_Const kModes[] = {SANE_VALUE_SCAN_MODE_LINEART, SANE_VALUE_SCAN_MODE_GRAY,
                                    SANE_VALUE_SCAN_MODE_COLOR, nullptr};
// Parallel to kModes. updateActive tests for 0 (lineart), and both it and settings test for 2
// (colour).
const int kModeType[] = {0, 1, 2};
const SANE_String_Const kDropouts[] = {"None", "Red", "Green", "Blue", nullptr};
// The lamp that stays on: dropping a colour out means lighting the page with it.
const int kDropoutLight[] = {7, 1, 2, 4};
// The first word is the count of the values after it, as a SANE word list requires. setWord
// compares against the same three values on its own, so a new resolution has to be added there
// too.
const SANE_Word kResolutions[] = {3, 200, 300, 600};
const SANE_Range kThresholdRange = {1, 254, 1};

// Paper sizes, width by length in millimetres; the first is the sheet's own
// (both sides at their maximum), the last any other.
struct Paper {
    double width;
    double height;
};
const SANE_String_Const kPapers[] = {"Auto", "A4", "A5", "Letter", "Legal", "Custom", nullptr};
// One entry shorter than kPapers: Custom has no size, so its index must never be used here.
const Paper kPaperSizes[] = {{kMaxWidthMm, kMaxLengthMm}, {210, 297}, {148, 210}, {215.9, 279.4}, {215.9, 355.6}};
// Has to match both the place of "Custom" in kPapers and the number of entries in kPaperSizes,
// since paperOf uses it as its loop bound.
constexpr int kPaperCustom = 5;
// Fixed-point millimetres; the last field, a quantisation of 0, allows any value between the
// limits.
const SANE_Range kAreaX = {0, SANE_FIX(kMaxWidthMm), 0};
const SANE_Range kAreaY = {0, SANE_FIX(kMaxLengthMm), 0};
// A card fed long edge first is the smallest sheet the feeder takes.
const SANE_Range kPageWidth = {SANE_FIX(50), SANE_FIX(kMaxWidthMm), 0};
const SANE_Range kPageHeight = {SANE_FIX(50), SANE_FIX(kMaxLengthMm), 0};

// Bytes for the longest entry and its terminator: the sources give 11, from the 10 characters of
// "ADF Duplex". Frontends size their buffers by this, and control copies entries into them.
int listSize(const SANE_String_Const* list)
{
    size_t longest = 0;
    for (; *list; ++list)
        longest = std::max(longest, std::strlen(*list));
    return int(longest + 1);
}

int listIndex(const SANE_String_Const* list, const char* value)
{
    for (int i = 0; list[i]; ++i)
        if (strcasecmp(list[i], value) == 0)
            return i;
    return -1;
}

// The fields every descriptor sets; no constraint until the caller adds one.
void describe(SANE_Option_Descriptor& d, const char* name, const char* title, const char* desc, SANE_Value_Type type,
              SANE_Unit unit, SANE_Int size, SANE_Int cap)
{
    d.name = name;
    d.title = title;
    d.desc = desc;
    d.type = type;
    d.unit = unit;
    d.size = size;
    d.cap = cap;
    d.constraint_type = SANE_CONSTRAINT_NONE;
}

// The capabilities of an ordinary option: it can be read, and set by software. control tests for
// the latter before it accepts a value.
const SANE_Int kSettable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;

void group(SANE_Option_Descriptor& d, const char* name, const char* title)
{
    describe(d, name, title, "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 0, 0);
}

// Keeps a pointer to the list, not a copy, so the list must outlive the descriptor. setString
// later searches the same list.
void stringList(SANE_Option_Descriptor& d, const char* name, const char* title, const char* desc,
                const SANE_String_Const* list)
{
    describe(d, name, title, desc, SANE_TYPE_STRING, SANE_UNIT_NONE, listSize(list), kSettable);
    d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    d.constraint.string_list = list;
}

void boolean(SANE_Option_Descriptor& d, const char* name, const char* title, const char* desc)
{
    describe(d, name, title, desc, SANE_TYPE_BOOL, SANE_UNIT_NONE, sizeof(SANE_Word), kSettable);
}

// The range is kept by pointer and serves twice: the frontend sees it as the constraint, and
// setGeometry checks new values against it.
void millimetres(SANE_Option_Descriptor& d, const char* name, const char* title, const char* desc,
                 const SANE_Range* range)
{
    describe(d, name, title, desc, SANE_TYPE_FIXED, SANE_UNIT_MM, sizeof(SANE_Word), kSettable);
    d.constraint_type = SANE_CONSTRAINT_RANGE;
    d.constraint.range = range;
}

// A read-only sensor of the scanner, read without starting a scan.
void sensor(SANE_Option_Descriptor& d, const char* name, const char* title, const char* desc)
{
    boolean(d, name, title, desc);
    // Replaces the capabilities boolean has just set. Without SANE_CAP_SOFT_SELECT, control
    // refuses to write the option.
    d.cap = SANE_CAP_SOFT_DETECT | SANE_CAP_HARD_SELECT | SANE_CAP_ADVANCED;
}

// The paper size a page of this width and length is, Custom if none.
int paperOf(SANE_Fixed width, SANE_Fixed height)
{
    // Compares in fixed point, the form the area stores, so only an exact match counts: 210 by 297
    // is A4, 210 by 296 is Custom, and both sides at their maximum are Auto.
    for (int i = 0; i < kPaperCustom; ++i)
        if (SANE_FIX(kPaperSizes[i].width) == width && SANE_FIX(kPaperSizes[i].height) == height)
            return i;
    return kPaperCustom;
}

} // namespace

OptionSet::OptionSet()
{
    describe(_desc[kOptCount], SANE_NAME_NUM_OPTIONS, SANE_TITLE_NUM_OPTIONS, SANE_DESC_NUM_OPTIONS, SANE_TYPE_INT,
             SANE_UNIT_NONE, sizeof(SANE_Word), SANE_CAP_SOFT_DETECT);

    group(_desc[kOptGroupStandard], SANE_NAME_STANDARD, SANE_TITLE_STANDARD);
    stringList(_desc[kOptSource], SANE_NAME_SCAN_SOURCE, SANE_TITLE_SCAN_SOURCE,
               "Sides of each sheet to scan: the front, the back, or both (front first, then back, "
               "as successive pages).",
               kSources);
    stringList(_desc[kOptMode], SANE_NAME_SCAN_MODE, SANE_TITLE_SCAN_MODE, SANE_DESC_SCAN_MODE, kModes);

    SANE_Option_Descriptor& res = _desc[kOptResolution];
    describe(res, SANE_NAME_SCAN_RESOLUTION, SANE_TITLE_SCAN_RESOLUTION, SANE_DESC_SCAN_RESOLUTION, SANE_TYPE_INT,
             SANE_UNIT_DPI, sizeof(SANE_Word), kSettable);
    res.constraint_type = SANE_CONSTRAINT_WORD_LIST;
    res.constraint.word_list = kResolutions;
    boolean(_desc[kOptPreview], SANE_NAME_PREVIEW, SANE_TITLE_PREVIEW,
            "Scan the next sheet quickly, at 200 dpi, its front only and whole, ignoring the scan area. "
            "A sheet-feed scanner cannot scan without feeding: the preview takes a sheet from the feeder, "
            "which leaves it through the output tray; put it back to scan it again.");

    group(_desc[kOptGroupGeometry], SANE_NAME_GEOMETRY, SANE_TITLE_GEOMETRY);
    stringList(_desc[kOptPaperSize], "paper-size", "Paper size",
               "The size of the sheets: Auto takes each sheet's own size as the scanner detects it; a named "
               "size or Custom gives pages of exactly that size (or of the scan area), white where the sheet "
               "is smaller. Sets page-width, page-height and the scan area to the whole page.",
               kPapers);
    millimetres(_desc[kOptPageWidth], SANE_NAME_PAGE_WIDTH, SANE_TITLE_PAGE_WIDTH,
                "Width of the paper. At its maximum, each sheet's own width.", &kPageWidth);
    millimetres(_desc[kOptPageHeight], SANE_NAME_PAGE_HEIGHT, SANE_TITLE_PAGE_HEIGHT,
                "Length of the paper. At its maximum, each sheet's own length (pages of any length; "
                "the length is known once the sheet is read).",
                &kPageHeight);
    millimetres(_desc[kOptTlX], SANE_NAME_SCAN_TL_X, SANE_TITLE_SCAN_TL_X, SANE_DESC_SCAN_TL_X, &kAreaX);
    millimetres(_desc[kOptTlY], SANE_NAME_SCAN_TL_Y, SANE_TITLE_SCAN_TL_Y, SANE_DESC_SCAN_TL_Y, &kAreaY);
    millimetres(_desc[kOptBrX], SANE_NAME_SCAN_BR_X, SANE_TITLE_SCAN_BR_X, SANE_DESC_SCAN_BR_X, &kAreaX);
    millimetres(_desc[kOptBrY], SANE_NAME_SCAN_BR_Y, SANE_TITLE_SCAN_BR_Y, SANE_DESC_SCAN_BR_Y, &kAreaY);

    group(_desc[kOptGroupEnhancement], SANE_NAME_ENHANCEMENT, SANE_TITLE_ENHANCEMENT);
    SANE_Option_Descriptor& thr = _desc[kOptThreshold];
    describe(thr, SANE_NAME_THRESHOLD, SANE_TITLE_THRESHOLD, SANE_DESC_THRESHOLD, SANE_TYPE_INT, SANE_UNIT_NONE,
             sizeof(SANE_Word), kSettable);
    thr.constraint_type = SANE_CONSTRAINT_RANGE;
    thr.constraint.range = &kThresholdRange;
    boolean(_desc[kOptThresholdAuto], "threshold-auto", "Automatic threshold",
            "Choose the black-and-white threshold for each page from its contents instead of the fixed "
            "threshold.");
    stringList(_desc[kOptDropout], "dropout", "Dropout colour",
               "Light the page with one colour only, so that marks of that colour vanish from grey and "
               "black-and-white scans.",
               kDropouts);

    group(_desc[kOptGroupAdvanced], SANE_NAME_ADVANCED, SANE_TITLE_ADVANCED);
    boolean(_desc[kOptDoubleFeed], "double-feed", "Double-feed detection",
            "Stop the scan with an error when two sheets are drawn in at once.");

    group(_desc[kOptGroupSensors], SANE_NAME_SENSORS, SANE_TITLE_SENSORS);
    sensor(_desc[kOptPageLoaded], SANE_NAME_PAGE_LOADED, SANE_TITLE_PAGE_LOADED, SANE_DESC_PAGE_LOADED);
    sensor(_desc[kOptCoverOpen], SANE_NAME_COVER_OPEN, SANE_TITLE_COVER_OPEN, SANE_DESC_COVER_OPEN);

    // Has to come last, because describe overwrites the cap field in which the inactive flag is
    // kept.
    updateActive();
}

// The pointer leads into this object, so a frontend holding it sees the flags change when
// updateActive runs. An index out of range gives null.
const SANE_Option_Descriptor* OptionSet::descriptor(int n) const
{
    if (n < 0 || n >= kOptionCount)
        return nullptr;
    return &_desc[size_t(n)];
}

void OptionSet::updateActive()
{
    auto setActive = [this](int n, bool active) {
        if (active)
            _desc[size_t(n)].cap &= ~SANE_CAP_INACTIVE;
        else
            _desc[size_t(n)].cap |= SANE_CAP_INACTIVE;
    };
    // The automatic threshold matters for lineart only, and the fixed one only while the automatic
    // is off. Dropout is inactive in colour, where settings uses all lamps anyway. In gray mode,
    // then, dropout is active and both threshold options are not.
    const bool lineart = kModeType[_mode] == 0;
    setActive(kOptThresholdAuto, lineart);
    setActive(kOptThreshold, lineart && !_thresholdAuto);
    setActive(kOptDropout, kModeType[_mode] != 2);
}

SANE_Status OptionSet::control(int n, SANE_Action action, void* value, SANE_Int* info, ScannerLink& link)
{
    if (info)
        *info = 0;
    if (n < 0 || n >= kOptionCount || !value)
        return SANE_STATUS_INVAL;
    const SANE_Option_Descriptor& d = _desc[size_t(n)];
    if (d.type == SANE_TYPE_GROUP)
        return SANE_STATUS_INVAL;

    // Reading skips the settable and active checks further down, so an inactive option still
    // reports its stored value.
    if (action == SANE_ACTION_GET_VALUE) {
        SANE_Word* word = static_cast<SANE_Word*>(value);
        auto flag = [](bool on) { return on ? SANE_TRUE : SANE_FALSE; };
        switch (n) {
        case kOptCount: *word = kOptionCount; break;
        // The caller's buffer must have the descriptor's size, which listSize made large enough
        // for each entry of the list.
        case kOptSource: std::strcpy(static_cast<char*>(value), kSources[_source]); break;
        case kOptMode: std::strcpy(static_cast<char*>(value), kModes[_mode]); break;
        case kOptResolution: *word = _dpi; break;
        case kOptPreview: *word = flag(_preview); break;
        case kOptPaperSize: std::strcpy(static_cast<char*>(value), kPapers[_paper]); break;
        case kOptPageWidth: *word = _area.pageWidth; break;
        case kOptPageHeight: *word = _area.pageHeight; break;
        case kOptTlX: *word = _area.tlX; break;
        case kOptTlY: *word = _area.tlY; break;
        case kOptBrX: *word = _area.brX; break;
        case kOptBrY: *word = _area.brY; break;
        case kOptThreshold: *word = _threshold; break;
        case kOptThresholdAuto: *word = flag(_thresholdAuto); break;
        case kOptDropout: std::strcpy(static_cast<char*>(value), kDropouts[_dropout]); break;
        case kOptDoubleFeed: *word = flag(_doubleFeed); break;
        // The sensors are not stored: each read asks the link for its state. Both options test the
        // same kind of state for different values, so a given state makes at most one of them
        // true.
        case kOptPageLoaded: *word = flag(link.sensorState() == savrin::core::DeviceState::PaperOn); break;
        case kOptCoverOpen: *word = flag(link.sensorState() == savrin::core::DeviceState::CoverOpen); break;
        default: return SANE_STATUS_INVAL;
        }
        return SANE_STATUS_GOOD;
    }

    if (action != SANE_ACTION_SET_VALUE)
        return SANE_STATUS_INVAL; // no option has an automatic value
    // The option count and the sensors fail the first test. The second stops writes to options
    // that updateActive has switched off, such as dropout in colour mode.
    if (!SANE_OPTION_IS_SETTABLE(d.cap) || !SANE_OPTION_IS_ACTIVE(d.cap))
        return SANE_STATUS_INVAL;

    SANE_Int changes = 0;
    // Strings go as a writable pointer because setString may correct the text in place. Integers,
    // booleans and fixed-point lengths all fit in one SANE_Word.
    const SANE_Status status = d.type == SANE_TYPE_STRING
                                   ? setString(n, static_cast<char*>(value), changes)
                                   : setWord(n, *static_cast<const SANE_Word*>(value), changes);
    if (status != SANE_STATUS_GOOD)
        return status;
    // Runs before control returns, so a frontend that reloads the descriptors because of the info
    // bits finds the new flags.
    updateActive();
    DBG(5, "option %s set", d.name);
    if (info)
        *info = changes;
    return SANE_STATUS_GOOD;
}

SANE_Status OptionSet::setString(int n, char* text, SANE_Int& changes)
{
    // A value must be one of the list (letter case aside); it is never
    // replaced by a neighbouring one.
    const SANE_Option_Descriptor& d = _desc[size_t(n)];
    // Looks at no more than d.size bytes, so text without a terminator among them is refused
    // before the string functions below read it.
    if (::strnlen(text, size_t(d.size)) >= size_t(d.size))
        return SANE_STATUS_INVAL;
    const int index = listIndex(d.constraint.string_list, text);
    if (index < 0)
        return SANE_STATUS_INVAL;
    // "adf duplex" is accepted, rewritten as "ADF Duplex" and reported as inexact. The text fits,
    // since a match that ignores case has the same length.
    if (std::strcmp(text, d.constraint.string_list[index]) != 0) {
        std::strcpy(text, d.constraint.string_list[index]);
        changes |= SANE_INFO_INEXACT;
    }
    switch (n) {
    case kOptSource:
        _source = index;
        break;
    case kOptMode:
        // The mode decides both which options are active and the frame's format, hence both reload
        // bits. Setting the same mode again raises neither.
        if (_mode != index)
            changes |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
        _mode = index;
        break;
    case kOptPaperSize:
        choosePaper(index);
        // Raised even for the paper already chosen, since choosing a named size again resets a
        // scan area that was changed in between.
        changes |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
        break;
    // Only dropout arrives here. Another string option would need a case of its own, or its index
    // would end up in _dropout.
    default:
        _dropout = index;
        break;
    }
    return SANE_STATUS_GOOD;
}

SANE_Status OptionSet::setWord(int n, SANE_Word word, SANE_Int& changes)
{
    auto isBool = [](SANE_Word w) { return w == SANE_TRUE || w == SANE_FALSE; };
    switch (n) {
    case kOptResolution:
        if (word != 200 && word != 300 && word != 600)
            return SANE_STATUS_INVAL;
        // Resolution changes the pixel count of the same area, but no descriptor.
        if (word != _dpi)
            changes |= SANE_INFO_RELOAD_PARAMS;
        _dpi = word;
        return SANE_STATUS_GOOD;
    case kOptThreshold:
        if (word < kThresholdRange.min || word > kThresholdRange.max)
            return SANE_STATUS_INVAL;
        _threshold = word;
        return SANE_STATUS_GOOD;
    case kOptThresholdAuto:
        if (!isBool(word))
            return SANE_STATUS_INVAL;
        // Switching this turns the fixed threshold option on or off, so the descriptors need
        // reloading while the frame size stays the same.
        if (_thresholdAuto != (word == SANE_TRUE))
            changes |= SANE_INFO_RELOAD_OPTIONS;
        _thresholdAuto = word == SANE_TRUE;
        return SANE_STATUS_GOOD;
    case kOptDoubleFeed:
        if (!isBool(word))
            return SANE_STATUS_INVAL;
        _doubleFeed = word == SANE_TRUE;
        return SANE_STATUS_GOOD;
    case kOptPreview:
        if (!isBool(word))
            return SANE_STATUS_INVAL;
        // Preview changes what area and settings return, and with them the frame size, but leaves
        // the descriptors as they are.
        if (_preview != (word == SANE_TRUE))
            changes |= SANE_INFO_RELOAD_PARAMS;
        _preview = word == SANE_TRUE;
        return SANE_STATUS_GOOD;
    case kOptPageWidth:
    case kOptPageHeight:
    case kOptTlX:
    case kOptTlY:
    case kOptBrX:
    case kOptBrY:
        return setGeometry(n, word, changes);
    default:
        return SANE_STATUS_INVAL;
    }
}

SANE_Status OptionSet::setGeometry(int n, SANE_Fixed value, SANE_Int& changes)
{
    const SANE_Range& range = *_desc[size_t(n)].constraint.range;
    // An out-of-range length is refused, not clamped. The check comes before any change, so a
    // refused value leaves the area as it was.
    if (value < range.min || value > range.max)
        return SANE_STATUS_INVAL;
    changes |= SANE_INFO_RELOAD_PARAMS;
    switch (n) {
    case kOptPageWidth:
    case kOptPageHeight:
        // The area follows the paper's edges; the paper size shows the
        // named size the page now is.
        _area.setPaper(n == kOptPageWidth ? value : _area.pageWidth, n == kOptPageHeight ? value : _area.pageHeight);
        // Taken from the area after setPaper, so it covers whichever side was not given. Setting a
        // width of 210 on a page 297 long turns the paper size into A4, which is why the options
        // are reloaded too.
        _paper = paperOf(_area.pageWidth, _area.pageHeight);
        changes |= SANE_INFO_RELOAD_OPTIONS;
        break;
    case kOptTlX: _area.tlX = value; break;
    case kOptTlY: _area.tlY = value; break;
    case kOptBrX: _area.brX = value; break;
    case kOptBrY: _area.brY = value; break;
    }
    return SANE_STATUS_GOOD;
}

void OptionSet::choosePaper(int index)
{
    _paper = index;
    if (index == kPaperCustom)
        return; // the paper stays as it is, now set by page-width and page-height
    const Paper& p = kPaperSizes[index];
    // Starts from a fresh area, so nothing of the earlier one remains. The corners then span the
    // paper: from 0, 0 to its full width and length.
    _area = ScanArea();
    _area.setPaper(SANE_FIX(p.width), SANE_FIX(p.height));
    _area.tlX = _area.tlY = 0;
    _area.brX = _area.pageWidth;
    _area.brY = _area.pageHeight;
}

ScanArea OptionSet::area() const
{
    // Preview hands out a default area while _area stays untouched, so the chosen scan area
    // applies again once preview is off.
    return _preview ? ScanArea() : _area;
}

ScanSettings OptionSet::settings() const
{
    ScanSettings s;
    s.dpi = _dpi;
    s.imageType = kModeType[_mode];
    s.scanSide = kSourceSide[_source];
    // -1 selects the automatic threshold; it cannot be mistaken for a fixed one, as those start at
    // 1.
    s.threshold = _thresholdAuto ? -1 : _threshold;
    // Colour scans need every lamp; the dropout colour applies to the others.
    s.light = s.imageType == 2 ? 7 : kDropoutLight[_dropout];
    s.doubleCheck = _doubleFeed;
    // Comes last to override the values copied above. With 600 dpi and "ADF Duplex" chosen, a
    // preview gets 200 dpi and side 1, the front, while mode, threshold and lamps stay as set.
    if (_preview) {
        // Quick: the lowest resolution, one side.
        s.dpi = 200;
        s.scanSide = 1;
    }
    return s;
}

} // namespace savrinsane
