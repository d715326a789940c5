/*
 * Reads the files of a feed and checks its chunks, from a directory or over a URL. open settles
 * which one once: a URL fills baseUrl, a folder fills directory, and read and checkChunk choose
 * their path by whether baseUrl is empty. Transfers go through fetchFile, which turns their
 * outcomes into the status codes the chunk check tells apart.
 */
#include "feedreader.h"

#include "src/chunkio.h"
#include "transfer.h"

#include <kvsys/atomicwrite.h>
#include <kvsys/file.h>
#include <kvsys/randomhex.h>
#include <kvsys/utf8path.h>

#include <chrono>
#include <system_error>

namespace kvpublish {

namespace fs = std::filesystem;
using kvsys::Errc;
using kvsys::Result;
using kvsys::Status;

namespace {

constexpr std::chrono::seconds smallFileTimeout{120};
constexpr std::chrono::seconds chunkTimeout{300};

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Absence is recognised by the wording of the transfer's message, so a change of that wording
// would turn NotFound into IoError.
bool isNotFound(const std::string& message)
{
    return message.find("HTTP status 404") != std::string::npos || message.find("HTTP status 410") != std::string::npos
        || message.find("Couldn't open file") != std::string::npos;
}

Result<std::string> fetchFile(const std::string& url, std::uint64_t maxBytes, std::chrono::seconds timeout)
{
    std::string body;
    const kvtransfer::Outcome outcome = kvtransfer::fetch(url, maxBytes, timeout, kvtransfer::Settings{}, {}, body);
    // Tested before the general failure, because checkRemoteChunk relies on this code to tell an
    // overlong chunk from a failed transfer.
    if (outcome.code == kvtransfer::TransferCode::TooLarge) {
        return {Errc::TooLarge, "it is longer than " + std::to_string(maxBytes) + " bytes"};
    }
    if (!outcome) {
        return {isNotFound(outcome.message) ? Errc::NotFound : Errc::IoError, outcome.message};
    }
    return body;
}

std::string shortHash(const kvupd::ChunkRef& chunk)
{
    return chunk.sha256.substr(0, 12);
}

} // namespace

// The first two hex digits name a subfolder: a hash starting ab12 lies in chunks/ab under its full
// name.
std::string chunkPath(const std::string& sha256)
{
    return "chunks/" + sha256.substr(0, 2) + "/" + sha256 + ".zst";
}

FeedReader::FeedReader(std::string givenLocation, std::string url, fs::path folder)
    : given(std::move(givenLocation))
    , baseUrl(std::move(url))
    , directory(std::move(folder))
{ }

Result<FeedReader> FeedReader::open(const std::string& location)
{
    if (startsWith(location, "http://") || startsWith(location, "https://") || startsWith(location, "file://")) {
        std::string base = location;
        // Relative paths are joined with their own slash, so trailing ones are cut: "feed//"
        // becomes "feed". The location keeps the user's spelling for the summary.
        while (base.size() > 1 && base.back() == '/') {
            base.pop_back();
        }
        return FeedReader(location, base, {});
    }
    if (location.find("://") != std::string::npos) {
        return {Errc::Invalid, "\"" + location + "\" is neither a directory nor a file://, http:// or https:// URL"};
    }
    return FeedReader(location, {}, kvsys::pathFromUtf8(location));
}

Result<std::string> FeedReader::read(const std::string& relativePath, std::uint64_t maxBytes) const
{
    if (!baseUrl.empty()) {
        return fetchFile(baseUrl + "/" + relativePath, maxBytes, smallFileTimeout);
    }
    return kvsys::readSmallFile(directory / kvsys::pathFromUtf8(relativePath), maxBytes);
}

Status FeedReader::checkChunk(const kvupd::ChunkRef& chunk, bool deep) const
{
    const std::string relativePath = chunkPath(chunk.sha256);
    if (!baseUrl.empty()) {
        return checkRemoteChunk(relativePath, chunk, deep);
    }
    return checkLocalChunk(directory / kvsys::pathFromUtf8(relativePath), chunk, deep);
}

Status FeedReader::checkLocalChunk(const fs::path& file, const kvupd::ChunkRef& chunk, bool deep) const
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) {
        return {fs::exists(file, ec) ? Errc::IoError : Errc::NotFound,
                "chunk " + shortHash(chunk) + " is missing (" + kvsys::pathToUtf8(file) + ")"};
    }
    // Needs no read of the content, so a wrong length is reported before any decoding.
    if (size != chunk.zsize) {
        return {Errc::Invalid,
                "chunk " + shortHash(chunk) + " is " + std::to_string(size) + " bytes long, not its zsize "
                    + std::to_string(chunk.zsize)};
    }
    if (!deep) {
        return {};
    }
    if (const auto decoded = kvupd::decodeChunkFile(file, chunk, {}); !decoded) {
        return {Errc::Invalid, decoded.message};
    }
    return {};
}

// Fetched whole (a HEAD would not show a cache's truncated copy), and for the deep check decoded from a file of
// its own, as an installation does.
Status FeedReader::checkRemoteChunk(const std::string& relativePath, const kvupd::ChunkRef& chunk, bool deep) const
{
    // zsize is also the download limit. With a zsize of 1000, a body of 1001 bytes is stopped as
    // TooLarge and reported as Invalid, since the feed is at fault and not the transfer; one of
    // 900 bytes arrives and fails the length test below.
    auto body = fetchFile(baseUrl + "/" + relativePath, chunk.zsize, chunkTimeout);
    if (!body && body.status().code == Errc::TooLarge) {
        return {Errc::Invalid,
                "chunk " + shortHash(chunk) + " is longer than its zsize " + std::to_string(chunk.zsize)};
    }
    if (!body) {
        const bool missing = body.status().code == Errc::NotFound;
        return {body.status().code,
                "chunk " + shortHash(chunk) + (missing ? " is missing: " : " cannot be fetched: ")
                    + body.status().message};
    }
    if (body->size() != chunk.zsize) {
        return {Errc::Invalid,
                "chunk " + shortHash(chunk) + " is " + std::to_string(body->size()) + " bytes long, not its zsize "
                    + std::to_string(chunk.zsize)};
    }
    if (!deep) {
        return {};
    }
    // The random part keeps verifications running side by side from sharing a file.
    const fs::path target = fs::temp_directory_path() / ("kvpublish-verify-" + kvsys::randomHex(16) + ".zst");
    auto file = kvsys::TemporaryFile::create(target);
    if (!file) {
        return file.status();
    }
    if (Status written = file->write(*body); !written) {
        return written;
    }
    // The decoder opens the file by its path, so the content must be completely written before it
    // is called.
    if (Status finished = file->finish(); !finished) {
        return finished;
    }
    if (const auto decoded = kvupd::decodeChunkFile(file->path(), chunk, {}); !decoded) {
        return {Errc::Invalid, decoded.message};
    }
    return {};
}

} // namespace kvpublish
