#pragma once

// The library is built with hidden symbols; only the facade and the settings
// object form its public interface.
#if defined(SAVRINSCAN_LIBRARY)
#define SAVRINSCAN_EXPORT __attribute__((visibility("default")))
#else
#define SAVRINSCAN_EXPORT
#endif
