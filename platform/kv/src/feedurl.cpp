#include "feedurl.h"

#include <cctype>

#include <kvsys/utf8path.h>

namespace fs = std::filesystem;

namespace kvupd {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool keptInUrl(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == '/' || c == ':';
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) "://"
bool hasScheme(const std::string& entry)
{
    const size_t colon = entry.find("://");
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        const char c = entry[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
            return false;
        }
    }
    return true;
}

} // namespace

bool isFileUrl(const std::string& url)
{
    return url.rfind("file://", 0) == 0;
}

fs::path fileUrlToPath(const std::string& url)
{
    std::string rest = url.substr(7);
    if (rest.rfind("localhost/", 0) == 0) {
        rest = rest.substr(9);
    }
    rest = percentDecode(rest);
#if defined(_WIN32)
    if (rest.size() > 2 && rest[0] == '/' && rest[2] == ':')
        rest = rest.substr(1);
#endif
    return kvsys::pathFromUtf8(rest);
}

std::string pathToFileUrl(const fs::path& path)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = kvsys::pathToUtf8(path.lexically_normal());
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::string url = "file://";
    if (text.empty() || text.front() != '/') {
        url += '/'; // file:///C:/... on Windows
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (keptInUrl(byte)) {
            url += c;
        } else {
            url += '%';
            url += digits[byte >> 4];
            url += digits[byte & 15];
        }
    }
    return url;
}

std::optional<std::string> feedBaseUrl(const std::string& entry, const fs::path& root)
{
    std::string url;
    if (hasScheme(entry)) {
        url = entry;
        const size_t schemeEnd = url.find("://");
        for (size_t i = 0; i < schemeEnd; ++i) {
            url[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
        }
        if (!isFileUrl(url) && url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
            return std::nullopt;
        }
    } else {
        if (entry.empty()) {
            return std::nullopt;
        }
        url = pathToFileUrl(root / kvsys::pathFromUtf8(entry));
    }
    const size_t pathStart = url.find("://") + 3;
    while (url.size() > pathStart + 1 && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

} // namespace kvupd
