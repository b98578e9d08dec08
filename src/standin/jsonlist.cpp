/*
 * Builds JSON text that holds lists by working around the wire writer. Each object goes through
 * WireJson::write and loses its trailing line feed. objectWithList then splices such item texts,
 * separated by commas, into an array that follows the other members. attachment uses these pieces
 * to describe one attachment and its versions in either view.
 */
#include "standin/jsonlist.h"

#include "standin/pagetext.h"

namespace yul {
namespace standin {

std::string JsonList::item(const WireJson::Tree& object)
{
    // The wire writer is never asked to write an empty tree; the text for it is fixed here.
    if (object.empty()) {
        return "{}";
    }
    std::string text = WireJson::write(object);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

std::string JsonList::quoted(const std::string& text)
{
    WireJson::Tree holder;
    holder.put("v", text);
    // {"v":"..."} without the five leading and the closing brace.
    std::string object = item(holder);
    // Example: "ab" gives {"v":"ab"}, which is ten characters long. substr(5, 4) leaves "ab" with
    // its quotes and any escapes exactly as the writer produced them.
    return object.substr(5, object.size() - 6);
}

std::string JsonList::objectWithList(const WireJson::Tree& members, const std::string& key,
                                     const std::vector<std::string>& itemTexts)
{
    // Example: members {"id":"7"}, key "versions" and items a and b give
    // {"id":"7","versions":[a,b]} plus a line feed. With no items the list is written as [].
    std::string text = members.empty() ? std::string("{") : item(members);
    if (!members.empty()) {
        text.pop_back(); // the closing brace
        text += ",";
    }
    text += quoted(key) + ":[";
    for (size_t i = 0; i < itemTexts.size(); ++i) {
        if (i) {
            text += ",";
        }
        text += itemTexts[i];
    }
    text += "]}\n";
    return text;
}

std::string JsonList::attachment(const Attachment& attachment, const std::string& lockedBy, View view)
{
    WireJson::Tree members;
    members.put("id", attachment.id);
    members.put("name", attachment.name);
    if (view == View::Page) {
        members.put("docId", attachment.id + "/" + attachment.name);
        members.put("mimeType", PageText::mimeType(attachment.name));
    }
    members.put("lockedBy", lockedBy);
    std::vector<std::string> versions;
    for (const AttachmentVersion& v : attachment.versions) {
        WireJson::Tree version;
        version.put("number", v.number);
        version.put("size", v.size);
        version.put("sha1", v.sha1);
        if (view == View::Control) {
            version.put("path", v.path.string());
        }
        versions.push_back(item(version));
    }
    std::string text = objectWithList(members, "versions", versions);
    // Drops the line feed that objectWithList ends with, so this text can itself become an item of
    // another list.
    text.pop_back();
    return text;
}

} // namespace standin
} // namespace yul
