// PASSWORD.KEY / PASSWORD.DTA pairs for tests, made and read through the user store in
// the process itself (the store works in the current directory, so each call moves
// into the pair's directory and back).
#ifndef TESTS_SUPPORT_PASSWORD_PAIR_H
#define TESTS_SUPPORT_PASSWORD_PAIR_H

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "authmaint/database.h"
#include "keyfile/keyfile.h"

namespace testsupport {

// Runs in dir for as long as it lives.
struct InDir {
    std::filesystem::path old;
    explicit InDir(const std::filesystem::path &dir) : old(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDir() { std::filesystem::current_path(old); }
};

inline UserRecord userRecord(const std::string &name, const std::string &password, const std::string &comment = "") {
    UserRecord r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.UserName, name.data(), std::min(name.size(), size_t(NAME_LEN)));
    std::memcpy(r.Password, password.data(), std::min(password.size(), size_t(PASS_LEN)));
    std::memcpy(r.Comment, comment.data(), std::min(comment.size(), size_t(COMMENT_LEN)));
    r.CallbackMode = CB_NONE;
    return r;
}

// The users of the pair in dir, name to password, read through the store; throws when
// the store refuses the pair.
inline std::map<std::string, std::string> readUsers(const std::filesystem::path &dir) {
    InDir in(dir);
    std::map<std::string, std::string> users;
    if (dbOpen("password", 0) != 2) throw std::runtime_error("the store refuses the pair");
    std::string last;
    for (UserRecord *r = dbFind(nullptr, 0); r != nullptr; r = dbNext()) {
        std::string name(r->UserName, strnlen(r->UserName, NAME_LEN));
        if (!users.empty() && name == last) break;     // the last user again: the end
        users[name] = std::string(r->Password, strnlen(r->Password, PASS_LEN));
        last = name;
    }
    dbClose();
    return users;
}

// Makes a pair in dir holding users (name, password), added in that order, then
// deletes the names in deleted.
inline void makePair(const std::filesystem::path &dir, const std::vector<std::pair<std::string, std::string>> &users,
                     const std::vector<std::string> &deleted = {}) {
    InDir in(dir);
    if (dbOpen("password", 1) != 1) throw std::runtime_error("cannot create the pair");
    for (const auto &u : users) {
        UserRecord r = userRecord(u.first, u.second, "comment of " + u.first);
        if (dbAdd(&r) != 1) throw std::runtime_error("cannot add " + u.first);
    }
    for (const auto &d : deleted)
        if (dbDelete(d.c_str()) != 1) throw std::runtime_error("cannot delete " + d);
    if (dbClose() != 1) throw std::runtime_error("cannot close the pair");
}

// A pair of users users in dir (USER0000001 ...), inserted in a shuffled order as an
// administrator's additions come, through the engine with one commit at the end: a
// store of a million users in seconds.  Each record holds its name, a password and a
// comment, as the store writes them.  inOrder: inserted in name order instead, as an
// import of a sorted list makes them, which leaves every node but those of the right
// edge at the least fill, so the tree is as deep as that many users make it.
inline void makeBigPair(const std::filesystem::path &dir, long users, uint32_t seed = 1, bool inOrder = false) {
    InDir in(dir);
    if (filCreate("PASSWORD.KEY", NAME_LEN, 1, 0) != 0 || filCreate("PASSWORD.DTA", USER_REC_LEN, 6, 0) != 0)
        throw std::runtime_error("cannot create the pair");
    int16_t k = filOpen("PASSWORD.KEY"), d = filOpen("PASSWORD.DTA");
    if (k < 0 || d < 0) throw std::runtime_error("cannot open the new pair");
    std::vector<long> order(users);
    for (long i = 0; i < users; i++) order[i] = i + 1;
    for (long i = users - 1; i > 0 && !inOrder; i--) {     // Fisher-Yates with a fixed LCG
        seed = seed * 1103515245u + 12345u;
        std::swap(order[i], order[(seed >> 8) % (i + 1)]);
    }
    for (long n : order) {
        char name[32];
        snprintf(name, sizeof name, "USER%07ld", n);
        UserRecord r = userRecord(name, "pw" + std::to_string(n), std::string("user ") + name);
        dbEncode(r.Password, PASS_LEN);
        int32_t rec = recAlloc(d);
        if (rec < 0 || btrInsert(k, r.UserName, rec) != rec || recWrite(d, rec, &r) != USER_REC_LEN)
            throw std::runtime_error(std::string("cannot add ") + name);
    }
    if (filClose(k) != 0 || filClose(d) != 0) throw std::runtime_error("cannot close the pair");
}

inline void writeBytes(const std::filesystem::path &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

}  // namespace testsupport

#endif
