#include "manifestbuilder.h"

#include "chunker.h"
#include "filehasher.h"

#include <kvsys/utf8path.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

namespace kvpublish {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using kvsys::Errc;
using kvsys::pathToUtf8;
using kvsys::Result;

namespace {

struct FileOutcome
{
    std::string sha256;
    std::uint64_t size = 0;
    std::size_t firstTicket = 0;
    std::size_t ticketCount = 0;
};

unsigned workerCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores == 0 ? 2u : cores, 1u, 8u);
}

// Reads the file once: its hash, and its chunks handed to the writer in order.
Result<FileOutcome> chunkFile(const SourceFile& file, ChunkWriter& writer, std::vector<std::uint8_t>& buffer,
                              const std::function<void(std::uint64_t)>& chunkRead)
{
    std::ifstream in(file.location, std::ios::binary);
    if (!in) {
        return {Errc::IoError, "cannot open " + pathToUtf8(file.location)};
    }
    FileOutcome outcome;
    FileHasher hash;
    std::size_t start = 0;
    std::size_t end = 0;
    bool atEnd = false;
    bool firstChunk = true;
    for (;;) {
        if (!atEnd && end - start < ContentChunker::maximumSize) {
            std::memmove(buffer.data(), buffer.data() + start, end - start);
            end -= start;
            start = 0;
            while (!atEnd && end < buffer.size()) {
                in.read(reinterpret_cast<char*>(buffer.data() + end),
                        static_cast<std::streamsize>(buffer.size() - end));
                end += static_cast<std::size_t>(in.gcount());
                if (in.bad()) {
                    return {Errc::IoError, "cannot read " + pathToUtf8(file.location)};
                }
                atEnd = in.eof();
            }
        }
        if (start == end) {
            break;
        }
        const std::size_t length = ContentChunker::nextChunkLength(buffer.data() + start, end - start);
        const auto chunk
            = std::make_shared<const std::vector<std::uint8_t>>(buffer.data() + start, buffer.data() + start + length);
        hash.add(chunk);
        const auto ticket = writer.submit(chunk);
        if (!ticket) {
            return {Errc::IoError, "storing chunks failed"};
        }
        if (firstChunk) {
            outcome.firstTicket = *ticket;
            firstChunk = false;
        }
        ++outcome.ticketCount;
        outcome.size += length;
        start += length;
        chunkRead(length);
    }
    outcome.sha256 = hash.finishHex();
    return outcome;
}

json fileEntry(const SourceFile& file, const FileOutcome& outcome, bool executable,
               const std::vector<ChunkRecord>& records)
{
    json entry = {{"path", file.path}, {"size", outcome.size}, {"sha256", outcome.sha256}};
    if (executable) {
        entry["executable"] = true;
    }
    json chunks = json::array();
    for (std::size_t i = 0; i < outcome.ticketCount; ++i) {
        const ChunkRecord& record = records[outcome.firstTicket + i];
        chunks.push_back({{"sha256", record.sha256}, {"size", record.size}, {"zsize", record.zsize}});
    }
    entry["chunks"] = std::move(chunks);
    return entry;
}

// Every file's chunks stored, the writer's threads joined; the chunk records in the order of the outcomes.
Result<std::vector<ChunkRecord>> storeFiles(const fs::path& feedDirectory, const std::vector<SourceFile>& files,
                                            std::vector<FileOutcome>& outcomes, ChunkStatistics& statistics,
                                            const ChunkingProgress& progress)
{
    ChunkWriter writer(feedDirectory, workerCount());
    std::vector<std::uint8_t> buffer(2 * ContentChunker::maximumSize);
    std::uint64_t bytesRead = 0;
    const auto chunkRead = [&](std::uint64_t length) {
        bytesRead += length;
        if (progress) {
            progress(outcomes.size(), bytesRead);
        }
    };
    for (const auto& file : files) {
        auto outcome = chunkFile(file, writer, buffer, chunkRead);
        if (!outcome) {
            const auto finished = writer.finish(); // the writer's own reason says more
            return finished ? outcome.status() : finished.status();
        }
        outcomes.push_back(std::move(*outcome));
        if (progress) {
            progress(outcomes.size(), bytesRead);
        }
    }
    auto records = writer.finish();
    statistics = writer.statistics();
    return records;
}

} // namespace

Result<json> buildManifest(const fs::path& feedDirectory, const std::vector<SourceFile>& files,
                           const ManifestPlan& plan, ChunkStatistics& statistics, const ChunkingProgress& progress)
{
    std::vector<FileOutcome> outcomes;
    const auto records = storeFiles(feedDirectory, files, outcomes, statistics, progress);
    if (!records) {
        return records.status();
    }

    json executables = json::object();
    for (const auto& [name, path] : plan.executables) {
        executables[name] = path;
    }
    json entries = json::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool isTarget = std::any_of(plan.executables.begin(), plan.executables.end(),
                                          [&](const auto& definition) { return definition.second == files[i].path; });
        entries.push_back(fileEntry(files[i], outcomes[i], files[i].executable || isTarget, *records));
    }
    json manifest = {{"format", 1},
                     {"version", plan.version},
                     {"executables", std::move(executables)},
                     {"files", std::move(entries)}};
    return manifest;
}

} // namespace kvpublish
