#pragma once

#include <string>

namespace yul {
namespace standin {

// What the service port says about the demo page and the attachments it lists.
class PageText {
public:
    // The file of the page folder that a request path names, or empty: only the
    // page's own files are served, never a path taken from the request.
    static std::string pageFile(const std::string& path);
    static std::string contentType(const std::string& pageFile);
    // The MIME type the page announces for an attachment, from its extension.
    static std::string mimeType(const std::string& name);
    // %XX sequences decoded (a file name the page sends URI-encoded); a malformed
    // sequence is kept as it is. The result is repaired to valid UTF-8.
    static std::string percentDecoded(const std::string& text);
};

} // namespace standin
} // namespace yul
