#pragma once

#include "common/wirejson.h"
#include "standin/attachmentstore.h"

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

    // An attachment with its versions, without the closing line feed. The page's
    // view adds the document id and MIME type it sends in openDocument; the control
    // view adds where each version's bytes lie.
    enum class View { Page, Control };
    static std::string attachment(const Attachment& attachment, const std::string& lockedBy, View view);
};

} // namespace standin
} // namespace yul
