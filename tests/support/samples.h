// The public samples (../shared/data) are not part of the project: a test
// that reads them skips, saying so, where they are not there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

// Skips the calling test unless `folder` holds a sample set (its figures.json).
// A macro, since GTEST_SKIP returns from the test body itself.
#define SKIP_WITHOUT_SAMPLES(folder)                                                               \
    do {                                                                                           \
        if (!std::filesystem::exists(std::filesystem::path(folder) / "figures.json"))              \
            GTEST_SKIP() << "the public samples are not beside the project (" << (folder) << ")";  \
    } while (0)
