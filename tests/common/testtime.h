#pragma once

// One time scale for every wait of the suite. A test waits for an event (a
// condition, a signal, a file) and gives up only after a generous ceiling;
// that ceiling is the base time given in the test times this scale, so that
// a slow or loaded machine, or a sanitizer build, waits longer instead of
// failing. The scale is SAVRIN_TEST_TIME_SCALE from the environment when set
// (a number, e.g. 4 on a slow machine), otherwise 1, and it is raised under
// the sanitizers, whose programs run several times slower.

#include <chrono>
#include <cstdlib>

namespace testtime {

inline double sanitizerFactor()
{
#if defined(__SANITIZE_THREAD__)
    return 6.0;
#elif defined(__SANITIZE_ADDRESS__)
    return 3.0;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return 6.0;
#elif __has_feature(address_sanitizer)
    return 3.0;
#else
    return 1.0;
#endif
#else
    return 1.0;
#endif
}

inline double scale()
{
    static const double value = [] {
        double s = 1.0;
        if (const char* text = std::getenv("SAVRIN_TEST_TIME_SCALE")) {
            char* end = nullptr;
            const double v = std::strtod(text, &end);
            if (end != text && v >= 1.0 && v <= 1000.0)
                s = v;
        }
        return s * sanitizerFactor();
    }();
    return value;
}

// A ceiling of baseMs milliseconds on a quiet machine, scaled.
inline int ms(int baseMs)
{
    return static_cast<int>(baseMs * scale());
}

inline std::chrono::milliseconds ceiling(int baseMs)
{
    return std::chrono::milliseconds(ms(baseMs));
}

} // namespace testtime
