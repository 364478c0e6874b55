#include "saneoptions.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "sanedebug.h"

namespace savrinsane {

namespace {

const SANE_String_Const kSources[] = {"ADF Front", "ADF Back", "ADF Duplex", nullptr};
const int kSourceSide[] = {1, 2, 0};
const SANE_String_Const kModes[] = {SANE_VALUE_SCAN_MODE_LINEART, SANE_VALUE_SCAN_MODE_GRAY,
                                    SANE_VALUE_SCAN_MODE_COLOR, nullptr};
const int kModeType[] = {0, 1, 2};
const SANE_String_Const kDropouts[] = {"None", "Red", "Green", "Blue", nullptr};
// The lamp that stays on: dropping a colour out means lighting the page with it.
const int kDropoutLight[] = {7, 1, 2, 4};
const SANE_Word kResolutions[] = {3, 200, 300, 600};
const SANE_Range kThresholdRange = {1, 254, 1};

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

const SANE_Int kSettable = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;

void group(SANE_Option_Descriptor& d, const char* name, const char* title)
{
    describe(d, name, title, "", SANE_TYPE_GROUP, SANE_UNIT_NONE, 0, 0);
}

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
    SANE_Option_Descriptor& paper = _desc[kOptPageLoaded];
    boolean(paper, SANE_NAME_PAGE_LOADED, SANE_TITLE_PAGE_LOADED, SANE_DESC_PAGE_LOADED);
    paper.cap = SANE_CAP_SOFT_DETECT | SANE_CAP_HARD_SELECT | SANE_CAP_ADVANCED;

    updateActive();
}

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

    if (action == SANE_ACTION_GET_VALUE) {
        SANE_Word* word = static_cast<SANE_Word*>(value);
        switch (n) {
        case kOptCount: *word = kOptionCount; break;
        case kOptSource: std::strcpy(static_cast<char*>(value), kSources[_source]); break;
        case kOptMode: std::strcpy(static_cast<char*>(value), kModes[_mode]); break;
        case kOptResolution: *word = _dpi; break;
        case kOptThreshold: *word = _threshold; break;
        case kOptThresholdAuto: *word = _thresholdAuto ? SANE_TRUE : SANE_FALSE; break;
        case kOptDropout: std::strcpy(static_cast<char*>(value), kDropouts[_dropout]); break;
        case kOptDoubleFeed: *word = _doubleFeed ? SANE_TRUE : SANE_FALSE; break;
        case kOptPageLoaded: *word = link.paperLoaded() ? SANE_TRUE : SANE_FALSE; break;
        default: return SANE_STATUS_INVAL;
        }
        return SANE_STATUS_GOOD;
    }

    if (action != SANE_ACTION_SET_VALUE)
        return SANE_STATUS_INVAL; // no option has an automatic value
    if (!SANE_OPTION_IS_SETTABLE(d.cap) || !SANE_OPTION_IS_ACTIVE(d.cap))
        return SANE_STATUS_INVAL;

    SANE_Int changes = 0;
    if (d.type == SANE_TYPE_STRING) {
        // A value must be one of the list (letter case aside); it is never
        // replaced by a neighbouring one.
        const char* text = static_cast<const char*>(value);
        if (::strnlen(text, size_t(d.size)) >= size_t(d.size))
            return SANE_STATUS_INVAL;
        const int index = listIndex(d.constraint.string_list, text);
        if (index < 0)
            return SANE_STATUS_INVAL;
        if (std::strcmp(text, d.constraint.string_list[index]) != 0) {
            std::strcpy(static_cast<char*>(value), d.constraint.string_list[index]);
            changes |= SANE_INFO_INEXACT;
        }
        if (n == kOptSource) {
            _source = index;
        } else if (n == kOptMode) {
            if (_mode != index)
                changes |= SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
            _mode = index;
        } else {
            _dropout = index;
        }
    } else {
        const SANE_Word word = *static_cast<const SANE_Word*>(value);
        switch (n) {
        case kOptResolution:
            if (word != 200 && word != 300 && word != 600)
                return SANE_STATUS_INVAL;
            if (word != _dpi)
                changes |= SANE_INFO_RELOAD_PARAMS;
            _dpi = word;
            break;
        case kOptThreshold:
            if (word < kThresholdRange.min || word > kThresholdRange.max)
                return SANE_STATUS_INVAL;
            _threshold = word;
            break;
        case kOptThresholdAuto:
        case kOptDoubleFeed:
            if (word != SANE_TRUE && word != SANE_FALSE)
                return SANE_STATUS_INVAL;
            if (n == kOptDoubleFeed) {
                _doubleFeed = word == SANE_TRUE;
            } else {
                if (_thresholdAuto != (word == SANE_TRUE))
                    changes |= SANE_INFO_RELOAD_OPTIONS;
                _thresholdAuto = word == SANE_TRUE;
            }
            break;
        default:
            return SANE_STATUS_INVAL;
        }
    }
    updateActive();
    DBG(5, "option %s set", d.name);
    if (info)
        *info = changes;
    return SANE_STATUS_GOOD;
}

ScanSettings OptionSet::settings() const
{
    ScanSettings s;
    s.dpi = _dpi;
    s.imageType = kModeType[_mode];
    s.scanSide = kSourceSide[_source];
    s.threshold = _thresholdAuto ? -1 : _threshold;
    // Colour scans need every lamp; the dropout colour applies to the others.
    s.light = s.imageType == 2 ? 7 : kDropoutLight[_dropout];
    s.doubleCheck = _doubleFeed;
    return s;
}

} // namespace savrinsane
