#include "installer.h"

#include <algorithm>

#include "chunkio.h"
#include "updater.h"

namespace fs = std::filesystem;

namespace kvupd {

namespace {

UPD_RESULT resultOf(kvtransfer::TransferCode code)
{
    switch (code) {
    case kvtransfer::TransferCode::Ok:
        return OK;
    case kvtransfer::TransferCode::Failed:
        return RSYNC_ERROR;
    case kvtransfer::TransferCode::TooLarge:
        return CONTENT_LEN_ERROR;
    case kvtransfer::TransferCode::Cancelled:
        return UNKNOWN_ERROR;
    case kvtransfer::TransferCode::WriteFailed:
        return CREATE_DIR_ERROR;
    }
    return UNKNOWN_ERROR;
}

} // namespace

Status Installer::downloadAndAssemble(const std::vector<size_t>& files)
{
    std::vector<size_t> missing;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i]->needed && !chunks[i]->available) {
            missing.push_back(i);
        }
    }
    std::vector<kvtransfer::Request> requests;
    for (size_t index : missing) {
        const auto& ref = chunks[index]->ref;
        requests.push_back({chunkPath(ref), updater.layout().chunkCache / (ref.sha256 + ".zst.part"), ref.zsize});
    }
    totalBytes += kvtransfer::remainingBytes(requests);
    reporter.emplace(progressCallback, totalBytes);
    if (!reporter->update(fetchedBytes)) {
        stopping = true;
    }
    for (size_t i = 0; i < files.size() && !stopping; ++i) {
        submitFile(files[i]);
    }
    if (!missing.empty() && !stopping) {
        if (auto status = downloadChunks(std::move(missing)); !status) {
            stopping = true;
            pool->waitIdle();
            if (failure.code == OK && !reporter->cancelled()) {
                fail(std::move(status));
            }
        }
    }
    if (!stopping) {
        stage(STAGE_UNPACKING);
    }
    return waitForAssembly(true);
}

// A new transfer starts only while the chunks on disk that wait for their files, with those in flight, stay
// within about 4% of the version's size (or while the assembly has nothing to do): downloads that outrun the
// assembly would otherwise hold a second copy. A partial download resumed from an earlier run may hold wrong
// bytes: such a chunk is checked as it completes and, when it fails, fetched once more from its first byte. A
// chunk fetched whole is checked as it is used, or, while another mirror could deliver it, as it completes too:
// one that fails sets the mirror that sent it aside, so the installation fails only when no mirror can deliver it.
Status Installer::downloadChunks(std::vector<size_t> missing)
{
    std::error_code ec;
    fs::create_directories(updater.layout().chunkCache, ec);
    uint64_t versionSize = 0, largest = 0;
    for (const auto& file : manifest.files) {
        versionSize += file.size;
    }
    for (size_t index : missing) {
        largest = std::max(largest, chunks[index]->ref.zsize);
    }
    const uint64_t window = std::max(largest, versionSize / 25);
    kvtransfer::Downloader downloader(updater.settings().transfer, mirrors,
                                      [this](const std::string& line) { updater.log().write(line); });
    const auto onBytes = [this](uint64_t bytes) {
        fetchedBytes += bytes;
        return !stopping && reporter->update(fetchedBytes);
    };
    for (bool resumedRound = true; !missing.empty(); resumedRound = false) {
        std::vector<kvtransfer::Request> requests;
        std::vector<char> resumed;
        std::vector<uint64_t> startedBefore{0};
        for (size_t index : missing) {
            const auto& ref = chunks[index]->ref;
            const fs::path partial = updater.layout().chunkCache / (ref.sha256 + ".zst.part");
            std::error_code sizeError;
            resumed.push_back(resumedRound && fs::file_size(partial, sizeError) > 0 && !sizeError);
            requests.push_back({chunkPath(ref), partial, ref.zsize});
            startedBefore.push_back(startedBefore.back() + ref.zsize);
        }
        std::atomic<uint64_t> completed{0};
        const auto mayStart = [&](size_t request) {
            const uint64_t held = startedBefore[request] - completed + downloadedOnDisk;
            return held == 0 || held + requests[request].size <= window || pool->waitIdle(std::chrono::milliseconds(0));
        };
        std::vector<size_t> again;
        const auto onDone = [&](size_t request) -> kvtransfer::Outcome {
            const size_t index = missing[request];
            const auto finished = [&] { completed += requests[request].size; };
            const auto wholeFrom = downloader.deliveredWholeBy(request);
            if (resumed[request] || (wholeFrom ? mirrors.othersRemain(*wholeFrom) : mirrors.size() > 1)) {
                bool fetchAgain = false;
                auto checked = checkArrivedChunk(index, requests[request].partialFile, wholeFrom, fetchAgain);
                if (!checked || fetchAgain) {
                    again.push_back(index);
                    finished();
                    return checked;
                }
            }
            auto outcome = chunkDownloaded(index, requests[request].partialFile);
            finished();
            return outcome;
        };
        const auto outcome = downloader.run(requests, onBytes, onDone, mayStart);
        if (!outcome) {
            return {resultOf(outcome.code), "downloading failed: " + outcome.message};
        }
        missing = std::move(again);
    }
    return {};
}

// A damaged chunk's partial file goes, to be fetched again from its first byte. Over several mirrors one that a
// single mirror sent whole sets that mirror aside; not Ok when none is left.
kvtransfer::Outcome Installer::checkArrivedChunk(size_t index, const fs::path& partial, std::optional<size_t> wholeFrom,
                                                 bool& fetchAgain)
{
    const ChunkRef& ref = chunks[index]->ref;
    const auto check = decodeChunkFile(partial, ref, {});
    fetchAgain = !check && check.code != CREATE_DIR_ERROR;
    if (!fetchAgain) {
        return {};
    }
    std::error_code ignored;
    fs::remove(partial, ignored);
    const std::string what = "chunk " + ref.sha256.substr(0, 12) + " is damaged (" + check.message + ")";
    if (!wholeFrom || mirrors.size() == 1) {
        updater.log().write("A resumed download of " + what + "; fetching it again");
        return {};
    }
    mirrors.setAside(*wholeFrom);
    updater.log().write("Setting the mirror " + mirrors.base(*wholeFrom) + " aside: its " + what);
    if (!mirrors.preferred()) {
        return {kvtransfer::TransferCode::Failed, "no mirror can deliver the " + what};
    }
    return {};
}

kvtransfer::Outcome Installer::chunkDownloaded(size_t index, const fs::path& partial)
{
    Chunk& chunk = *chunks[index];
    const fs::path final = updater.layout().chunkCache / (chunk.ref.sha256 + ".zst");
    std::error_code renameError;
    fs::rename(partial, final, renameError);
    if (renameError) {
        return {kvtransfer::TransferCode::WriteFailed, "cannot keep a downloaded chunk: " + renameError.message()};
    }
    chunk.source = Source::Cache;
    chunk.file = final;
    chunk.available = true;
    chunk.fetched = true;
    downloadedOnDisk += chunk.ref.zsize;
    for (size_t file : chunk.waitingFiles) {
        submitFile(file);
    }
    return {};
}

} // namespace kvupd
