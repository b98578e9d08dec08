/*
 * Maps request paths and file names to what the service port serves. It covers a fixed table of
 * page files, their content type, an attachment's MIME type chosen by extension, and the decoding
 * of a percent-encoded name. Each lookup falls back to a fixed answer (an empty name, HTML, or
 * application/octet-stream) instead of failing.
 */
#include "standin/pagetext.h"

#include "common/utf8text.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace yul {
namespace standin {

std::string PageText::pageFile(const std::string& path)
{
    // Both "/" and "/index.html" name the same file. Any other path, including one that still
    // carries a query, gives an empty name.
    static const std::map<std::string, std::string> kFiles = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/editor-demo.js", "editor-demo.js"},
    };
    auto it = kFiles.find(path);
    return it == kFiles.end() ? std::string() : it->second;
}

std::string PageText::contentType(const std::string& pageFile)
{
    // The size must exceed three, so a name that is only ".js" is served as HTML.
    if (pageFile.size() > 3 && pageFile.compare(pageFile.size() - 3, 3, ".js") == 0) {
        return "text/javascript; charset=utf-8";
    }
    return "text/html; charset=utf-8";
}

std::string PageText::mimeType(const std::string& name)
{
    static const std::map<std::string, std::string> kTypes = {
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"odg", "application/vnd.oasis.opendocument.graphics"},
        {"rtf", "application/rtf"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"svg", "image/svg+xml"},
    };
    // Only the last extension counts, and it is lowercased. "Report.DOCX" finds docx.
    // "notes.tar.gz" looks up gz and gets application/octet-stream, as does a name that ends in a
    // dot.
    auto dot = name.rfind('.');
    if (dot == std::string::npos) {
        return "application/octet-stream";
    }
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = kTypes.find(extension);
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string PageText::percentDecoded(const std::string& text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The test i + 2 < size requires both hex digits to be present. "a%2Fb" becomes "a/b",
        // while a "%2" at the end or a "%zz" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            // Together with the loop's own increment, this moves past both hex digits.
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return Utf8Text::sanitize(decoded);
}

} // namespace standin
} // namespace yul
