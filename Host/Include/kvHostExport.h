/*
 * Gives marked symbols default visibility, so they stay exported from the library.
 */
#pragma once

#if defined(KVHOST_LIBRARY)
#define KVHOST_EXPORT __attribute__((visibility("default")))
#else
#define KVHOST_EXPORT __attribute__((visibility("default")))
#endif
