#pragma once

#include "common/wirejson.h"

#include <string>
#include <vector>

namespace yul {
namespace standin {

// JSON answers that hold lists. The wire writer turns an empty list into "", so
// lists are written here around it: each item through the wire writer, the
// brackets by hand.
class JsonList {
public:
    // An object's members followed by one list member (items are objects).
    static std::string objectWithList(const WireJson::Tree& members, const std::string& key,
                                      const std::vector<std::string>& itemTexts);
    // The compact text of an object, without the closing line feed.
    static std::string item(const WireJson::Tree& object);
    // A JSON string holding the text.
    static std::string quoted(const std::string& text);
};

} // namespace standin
} // namespace yul
