// Just enough JSON for the samples' figures.json: objects, arrays, strings
// (ASCII), numbers, booleans and null.
#pragma once

#include <cstdint>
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

// The value that `text` holds; throws std::runtime_error, naming the byte,
// where it is not JSON.
Json parseJson(std::string_view text);

// Some figures.json entries hold JSON of their own as a string: that value.
inline Json expand(const Json &v) { return v.kind == Json::kString ? parseJson(v.text) : v; }

} // namespace testsupport
