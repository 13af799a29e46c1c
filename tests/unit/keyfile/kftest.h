// Shared helpers of the keyed-file engine tests.
#ifndef TESTS_UNIT_KEYFILE_KFTEST_H
#define TESTS_UNIT_KEYFILE_KFTEST_H

#include "keyfile/kfint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Each test runs in a fresh temporary directory, with the engine in its first-use
// state and no fault armed.
class KfTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string dir_;
    std::string oldDir_;
};

std::vector<uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
// A key of len bytes: the text, then zero bytes.
std::vector<uint8_t> key(const std::string &text, size_t len);
// Node record n of an index file image, unpacked.
struct DiskNode {
    int count;
    uint32_t left;
    std::vector<std::string> keys;   // key bytes up to the first zero
    std::vector<uint32_t> children, data;
};
DiskNode diskNode(const std::vector<uint8_t> &file, uint32_t n);
KfHeader diskHeader(const std::vector<uint8_t> &file);
// Closes every descriptor not open when the process started (any a test left behind).
void closeStrayFds();

#endif
