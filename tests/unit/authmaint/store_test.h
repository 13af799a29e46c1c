// Shared helpers of the user-record store tests.
#ifndef TESTS_UNIT_AUTHMAINT_STORE_TEST_H
#define TESTS_UNIT_AUTHMAINT_STORE_TEST_H

#include "authmaint/database.h"
#include "tests/unit/keyfile/kftest.h"
#include "tools/kfcheck/kfcheck.h"

#include <cstring>
#include <string>
#include <vector>

// A fresh directory and engine per test (KfTest); the store is closed afterwards if a
// test left it open.
class StoreTest : public KfTest {
protected:
    void TearDown() override {
        if (open_) dbClose();
        KfTest::TearDown();
    }
    int16_t open(const char *base = "password", int16_t create = 1) {
        int16_t r = dbOpen(base, create);
        open_ = r > 0;
        return r;
    }
    int16_t close() {
        open_ = false;
        return dbClose();
    }
    bool open_ = false;
};

inline UserRecord makeUser(const std::string &name, const std::string &password = "secret",
                           uint16_t mode = CB_NONE, const std::string &phone = "",
                           const std::string &comment = "") {
    UserRecord r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.UserName, name.data(), std::min(name.size(), sizeof r.UserName));
    std::memcpy(r.Password, password.data(), std::min(password.size(), sizeof r.Password));
    r.CallbackMode = mode;
    std::memcpy(r.CallbackPhone, phone.data(), std::min(phone.size(), sizeof r.CallbackPhone));
    std::memcpy(r.Comment, comment.data(), std::min(comment.size(), sizeof r.Comment));
    return r;
}

// A fixed-width field as text: up to the first zero byte or the whole width.
template <size_t N> std::string field(const char (&f)[N]) { return std::string(f, strnlen(f, N)); }

// The names in the store, first to last, by dbFind and dbNext.
inline std::vector<std::string> storedNames() {
    std::vector<std::string> names;
    UserRecord *r = dbFind("", 0);
    while (r != nullptr) {
        std::string name = field(r->UserName);
        if (!names.empty() && names.back() == name) break;
        names.push_back(name);
        r = dbNext();
    }
    return names;
}

#endif
