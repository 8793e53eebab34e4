// Just enough JSON for the samples' figures.json: objects, arrays, strings
// (ASCII, with the usual escapes), numbers, true, false and null. Throws
// std::runtime_error where the text is not JSON.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json &operator[](const std::string &key) const
    {
        static const Json none;
        for (const auto &m : members)
            if (m.first == key)
                return m.second;
        return none;
    }
    bool isNull() const { return kind == kNull; }
    uint64_t count() const { return static_cast<uint64_t>(number); }
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : s_(text) {}
    Json read()
    {
        Json v = value();
        space();
        if (at_ != s_.size())
            fail("trailing text");
        return v;
    }

private:
    [[noreturn]] void fail(const char *what)
    {
        throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(at_));
    }
    void space()
    {
        while (at_ < s_.size() && std::strchr(" \t\r\n", s_[at_]) != nullptr)
            ++at_;
    }
    bool take(char c)
    {
        space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    std::string string()
    {
        if (!take('"'))
            fail("string expected");
        std::string out;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (c == '\\' && at_ < s_.size()) {
                c = s_[at_++];
                if (c == 'u') { // the samples' texts are ASCII
                    out += static_cast<char>(
                        std::strtol(std::string(s_.substr(at_, 4)).c_str(), nullptr, 16));
                    at_ += 4;
                    continue;
                }
                c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            }
            out += c;
        }
        if (!take('"'))
            fail("unterminated string");
        return out;
    }
    Json value()
    {
        space();
        Json v;
        if (at_ >= s_.size())
            fail("value expected");
        const char c = s_[at_];
        if (c == '{') {
            v.kind = Json::kObject;
            ++at_;
            if (take('}'))
                return v;
            do {
                std::string key = string();
                if (!take(':'))
                    fail("':' expected");
                v.members.emplace_back(std::move(key), value());
            } while (take(','));
            if (!take('}'))
                fail("'}' expected");
        } else if (c == '[') {
            v.kind = Json::kArray;
            ++at_;
            if (take(']'))
                return v;
            do
                v.items.push_back(value());
            while (take(','));
            if (!take(']'))
                fail("']' expected");
        } else if (c == '"') {
            v.kind = Json::kString;
            v.text = string();
        } else if (s_.substr(at_, 4) == "true" || s_.substr(at_, 5) == "false") {
            v.kind = Json::kBool;
            v.boolean = c == 't';
            at_ += v.boolean ? 4 : 5;
        } else if (s_.substr(at_, 4) == "null") {
            at_ += 4;
        } else {
            const std::string rest(s_.substr(at_, 40));
            char *end = nullptr;
            v.kind = Json::kNumber;
            v.number = std::strtod(rest.c_str(), &end);
            if (end == rest.c_str())
                fail("number expected");
            at_ += static_cast<size_t>(end - rest.c_str());
        }
        return v;
    }

    std::string_view s_;
    size_t at_ = 0;
};

// figures.json keeps long lists and tables as JSON text inside a string.
inline Json expand(const Json &v)
{
    return v.kind == Json::kString ? JsonReader(v.text).read() : v;
}

} // namespace testsupport
