#include "chunkio.h"

#include <memory>
#include <vector>

#include <kvsys/file.h>
#include <kvsys/utf8path.h>
#include <zstd.h>

#include "sha256.h"

namespace kvupd {

namespace {

constexpr size_t blockSize = 256 * 1024;
constexpr int maxWindowLog = 25;

struct DContextDeleter
{
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

struct WorkerBuffers
{
    std::vector<char> input = std::vector<char>(blockSize);
    std::vector<char> output = std::vector<char>(blockSize);
    std::unique_ptr<ZSTD_DCtx, DContextDeleter> context{ZSTD_createDCtx()};
};

WorkerBuffers& buffers()
{
    static thread_local WorkerBuffers perThread;
    return perThread;
}

std::string shortHash(const ChunkRef& chunk)
{
    return chunk.sha256.substr(0, 12);
}

class ChunkDecoder
{
public:
    ChunkDecoder(const ChunkRef& expected, const ChunkSink& receiver)
        : chunk(expected)
        , sink(receiver)
        , work(buffers())
    { }

    Status run(std::FILE* in)
    {
        ZSTD_DCtx_reset(work.context.get(), ZSTD_reset_session_and_parameters);
        ZSTD_DCtx_setParameter(work.context.get(), ZSTD_d_windowLogMax, maxWindowLog);
        ZSTD_inBuffer input{work.input.data(), 0, 0};
        bool frameDone = false;
        while (!frameDone) {
            if (input.pos == input.size && readSoFar < chunk.zsize) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(blockSize, chunk.zsize - readSoFar));
                const size_t got = std::fread(work.input.data(), 1, want, in);
                if (got == 0) {
                    return {CONTENT_LEN_ERROR, "chunk " + shortHash(chunk) + " is shorter than its zsize"};
                }
                readSoFar += got;
                input = {work.input.data(), got, 0};
            }
            const bool inputExhausted = input.pos == input.size && readSoFar == chunk.zsize;
            ZSTD_outBuffer output{work.output.data(), work.output.size(), 0};
            const size_t result = ZSTD_decompressStream(work.context.get(), &output, &input);
            if (ZSTD_isError(result)) {
                return {BROKEN_OR_MISSING,
                        "chunk " + shortHash(chunk) + " does not decompress: " + ZSTD_getErrorName(result)};
            }
            if (auto status = emit(output.pos); !status) {
                return status;
            }
            frameDone = result == 0;
            if (!frameDone && inputExhausted && output.pos < output.size) {
                return {CONTENT_LEN_ERROR, "chunk " + shortHash(chunk) + " ends before its zstd frame does"};
            }
        }
        if (input.pos != input.size || readSoFar != chunk.zsize) {
            return {CONTENT_LEN_ERROR, "chunk " + shortHash(chunk) + " is longer than its zstd frame"};
        }
        return finish();
    }

    Status emit(size_t bytes)
    {
        if (bytes == 0) {
            return {};
        }
        if (produced + bytes > chunk.size) {
            return {CONTENT_LEN_ERROR, "chunk " + shortHash(chunk) + " decompresses to more than its size"};
        }
        produced += bytes;
        hash.update(work.output.data(), bytes);
        if (sink && !sink(work.output.data(), bytes)) {
            return {CREATE_DIR_ERROR, "cannot write an installation file (disk full?)"};
        }
        return {};
    }

    Status finish()
    {
        if (produced != chunk.size) {
            return {CONTENT_LEN_ERROR, "chunk " + shortHash(chunk) + " decompresses to fewer bytes than its size"};
        }
        if (hash.finishHex() != chunk.sha256) {
            return {BROKEN_OR_MISSING, "chunk " + shortHash(chunk) + " does not have its hash"};
        }
        return {};
    }

private:
    const ChunkRef& chunk;
    const ChunkSink& sink;
    WorkerBuffers& work;
    kvfeed::Sha256 hash;
    uint64_t readSoFar = 0;
    uint64_t produced = 0;
};

} // namespace

bool seekFile(std::FILE* file, uint64_t offset)
{
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

Status decodeChunkFile(const std::filesystem::path& file, const ChunkRef& chunk, const ChunkSink& sink)
{
    const kvsys::UniqueFile in = kvsys::openFile(file, "rb");
    if (!in) {
        return {RSYNC_ERROR, "chunk " + shortHash(chunk) + " cannot be read from " + kvsys::pathToUtf8(file)};
    }
    std::error_code ec;
    const auto actual = std::filesystem::file_size(file, ec);
    if (!ec && actual != chunk.zsize) {
        return {CONTENT_LEN_ERROR,
                "chunk " + shortHash(chunk) + " is " + std::to_string(actual) + " bytes long, not its zsize "
                    + std::to_string(chunk.zsize)};
    }
    return ChunkDecoder(chunk, sink).run(in.get());
}

Status copyChunkFromFile(std::FILE* source, uint64_t offset, const ChunkRef& chunk, const ChunkSink& sink)
{
    if (!seekFile(source, offset)) {
        return {BROKEN_OR_MISSING, "an installed file is shorter than its manifest says"};
    }
    auto& work = buffers();
    kvfeed::Sha256 hash;
    uint64_t left = chunk.size;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(blockSize, left));
        const size_t got = std::fread(work.input.data(), 1, want, source);
        if (got != want) {
            return {BROKEN_OR_MISSING, "an installed file is shorter than its manifest says"};
        }
        hash.update(work.input.data(), got);
        if (sink && !sink(work.input.data(), got)) {
            return {CREATE_DIR_ERROR, "cannot write an installation file (disk full?)"};
        }
        left -= got;
    }
    if (hash.finishHex() != chunk.sha256) {
        return {BROKEN_OR_MISSING, "a chunk of an installed file does not have its hash"};
    }
    return {};
}

} // namespace kvupd
