#include "app/project/ArchiveWriter.h"

#include "app/project/DeflatedPart.h"
#include "app/project/Deflater.h"
#include "app/project/ZipContainer.h"
#include "core/evidence/Sha256.h"
#include "core/files/CheckedFile.h"
#include "core/files/RetriedCalls.h"
#include "core/parallel/OwnThread.h"
#include "core/parallel/ParallelTasks.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

const char* const notWritten = "Could not write Tavuno project.";
const char* const notFinished = "Could not finish Tavuno project.";

constexpr std::size_t blockBytes = deflateBlockBytes;
constexpr std::size_t dictionaryBytes = 32 * 1024;  // deflate's window

// One part of an entry's work: a range of its bytes
// deflated (the last part reads on to the end), or the whole file hashed for
// a file not noted whose deflate is split in parts.
struct Part {
    std::size_t entry = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool last = true;
    bool hashOnly = false;
    bool hashes = false;  // the one part of a file not noted hashes what it deflates
};

std::uint64_t plannedSize(const ArchiveEntrySource& source) {
    return source.file.empty() ? source.bytes.size() : source.size;
}

std::uint64_t partCount(std::uint64_t size) { return std::max<std::uint64_t>(1, (size + deflatePartBytes - 1) / deflatePartBytes); }

// Every entry's parts in entry order; firstPart[i] is entry i's first, and
// firstPart[entries] the end. A copied entry has none.
std::vector<Part> partsOf(const std::vector<ArchiveEntrySource>& entries, std::vector<std::size_t>& firstPart) {
    std::vector<Part> parts;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        firstPart.push_back(parts.size());
        if (entries[i].copied || entries[i].deflated) continue;
        const std::uint64_t count = partCount(plannedSize(entries[i]));
        const bool hashed = !entries[i].file.empty() && !entries[i].note;
        if (hashed && count > 1) parts.push_back({i, 0, 0, true, true, false});
        for (std::uint64_t k = 0; k < count; ++k)
            parts.push_back({i, k * deflatePartBytes, deflatePartBytes, k + 1 == count, false, hashed && count == 1});
    }
    firstPart.push_back(parts.size());
    return parts;
}

// The bytes of an entry's source: its file, opened never through a link, or
// the bytes it holds.
class EntryInput {
public:
    explicit EntryInput(const ArchiveEntrySource& source) : source_(source) {
        if (!source.file.empty()) fd_ = core::openRegularFile(source.file);
    }
    bool opened() const { return source_.file.empty() || fd_; }

    // A file the save wrote is hashed no more: it must still be that file,
    // before and after its bytes are read, and give the CRC-32 noted of them.
    bool stillNoted() const {
        if (!source_.note) return true;
        const std::optional<core::FileIdentity> now = core::regularFileOf(fd_.get());
        return now && source_.note->holdsIn(*now);
    }

    // Up to `size` bytes at `offset`: their count, 0 at the end, negative on failure.
    ssize_t read(std::uint64_t offset, unsigned char* into, std::size_t size) const {
        if (source_.file.empty()) {
            if (offset >= source_.bytes.size()) return 0;
            const std::size_t n = std::min<std::size_t>(size, source_.bytes.size() - offset);
            std::memcpy(into, source_.bytes.data() + offset, n);
            return static_cast<ssize_t>(n);
        }
        return core::readSomeAt(fd_.get(), into, size, offset);
    }

    // Exactly `size` bytes at `offset`.
    bool readAll(std::uint64_t offset, unsigned char* into, std::size_t size) const {
        while (size > 0) {
            const ssize_t n = read(offset, into, size);
            if (n <= 0) return false;
            offset += static_cast<std::uint64_t>(n);
            into += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    const ArchiveEntrySource& source_;
    core::UniqueFd fd_;
};

std::uint32_t crcOf(const unsigned char* data, std::size_t size, std::uint32_t crc = 0) {
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

// What an entry's parts read, joined in order: its size and CRC-32, and the
// proof that they read one and the same content, the one planned.
class EntryProof {
public:
    // False when the part did not read its whole range, or its dictionary
    // is not the end of what the part before it read.
    bool add(const Part& part, const DeflatedPart& result) {
        if (part.hashOnly) {
            hashed_ = &result;
            return true;
        }
        if (!part.last && result.size != part.length) return false;
        if (part.offset > 0 && result.dictionaryCrc != tailCrc_) return false;
        crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, result.crc, static_cast<z_off_t>(result.size)));
        size_ += result.size;
        tailCrc_ = result.tailCrc;
        if (part.hashes) hashed_ = &result;
        return true;
    }

    // The entry is the content planned: the bytes it was given, a noted file's
    // CRC-32, or a file's digest (whose hashing read gave the same CRC-32).
    bool holds(const ArchiveEntrySource& source) const {
        if (source.file.empty()) return size_ == source.bytes.size();
        if (size_ != source.size) return false;
        if (source.note) return crc_ == source.note->crc32;
        return hashed_ && hashed_->sha256 == source.sha256 && hashed_->size == size_ && hashed_->crc == crc_;
    }

    std::uint64_t size() const { return size_; }
    std::uint32_t crc() const { return crc_; }

private:
    std::uint64_t size_ = 0;
    std::uint32_t crc_ = 0;
    std::uint32_t tailCrc_ = 0;
    const DeflatedPart* hashed_ = nullptr;
};

// What a part is made with: a deflater and a read block, kept from part to
// part, one for each part made at once.
struct Workbench {
    Deflater deflater;
    std::vector<unsigned char> block = std::vector<unsigned char>(blockBytes);
};

class Workbenches {
public:
    std::unique_ptr<Workbench> take() {
        {
            const std::lock_guard lock(lock_);
            if (!free_.empty()) {
                std::unique_ptr<Workbench> bench = std::move(free_.back());
                free_.pop_back();
                return bench;
            }
        }
        return std::make_unique<Workbench>();
    }
    void give(std::unique_ptr<Workbench> bench) {
        const std::lock_guard lock(lock_);
        free_.push_back(std::move(bench));
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<Workbench>> free_;
};

// The entries' parts, made on every core at most a window ahead of the part
// the container writes, and handed to the container in order.
class DeflateWork {
public:
    DeflateWork(const std::vector<ArchiveEntrySource>& entries, std::uint64_t bufferedBytes, fs::path folder)
        : entries_(entries), parts_(partsOf(entries, firstPart_)), results_(parts_.size()), budget_(bufferedBytes),
          folder_(std::move(folder)) {}
    ~DeflateWork() {
        for (DeflatedPart& result : results_) result.release(budget_);
    }

    std::size_t firstPart(std::size_t entry) const { return firstPart_[entry]; }
    const Part& part(std::size_t i) const { return parts_[i]; }
    MemoryBudget& budget() { return budget_; }

    // Makes every part, calling take(i, part i) in order, each once it is
    // made. A take that throws stops the making; it rethrows here.
    void run(const std::function<void(std::size_t, DeflatedPart&)>& take) {
        const std::size_t window = 8 * std::clamp<std::size_t>(parts_.size(), 1, core::parallelThreads());
        core::runInParallelInOrder(
            parts_.size(), [this](std::size_t i) { make(i); },
            [&](std::size_t i) {
                try {
                    take(i, results_[i]);
                } catch (...) {
                    cancelled_ = true;
                    throw;
                }
            },
            window);
    }

private:
    void make(std::size_t i) noexcept {
        DeflatedPart& result = results_[i];
        try {
            std::unique_ptr<Workbench> bench = benches_.take();
            runPart(parts_[i], result, bench->deflater, bench->block);
            benches_.give(std::move(bench));
        } catch (...) {  // out of memory: the save fails, the process goes on
            result.failure = notWritten;
        }
    }

    void runPart(const Part& part, DeflatedPart& out, Deflater& deflater, std::vector<unsigned char>& block) {
        const ArchiveEntrySource& source = entries_[part.entry];
        bool sinkFailed = false;
        const auto sink = [&](const unsigned char* data, std::size_t size) {
            sinkFailed = !out.append(data, size, budget_, folder_);
            return !sinkFailed && !cancelled_;
        };
        const auto fail = [&] { out.failure = sinkFailed ? notFinished : notWritten; };
        const EntryInput in(source);
        if (!in.opened() || !in.stillNoted()) return fail();
        if (!part.hashOnly && !deflater.reset()) return fail();
        if (!part.hashOnly && part.offset > 0) {
            unsigned char dictionary[dictionaryBytes];
            if (part.offset < dictionaryBytes || !in.readAll(part.offset - dictionaryBytes, dictionary, dictionaryBytes) ||
                !deflater.prime(dictionary, dictionaryBytes))
                return fail();
            out.dictionaryCrc = crcOf(dictionary, dictionaryBytes);
        }
        std::optional<core::Sha256Stream> hash;
        if (part.hashOnly || part.hashes) hash.emplace();
        const std::uint64_t end = part.last ? std::numeric_limits<std::uint64_t>::max() : part.offset + part.length;
        const std::uint64_t tailFrom = end - std::min<std::uint64_t>(end, dictionaryBytes);
        std::uint64_t at = part.offset;
        for (bool done = false; !done;) {
            const ssize_t n = in.read(at, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at)));
            if (n < 0) return fail();
            const auto got = static_cast<std::size_t>(n);
            done = got == 0 || at + got == end;
            if (hash) hash->update(block.data(), got);
            out.crc = crcOf(block.data(), got, out.crc);
            if (!part.last && at + got > tailFrom) {
                const std::size_t from = static_cast<std::size_t>(std::max(at, tailFrom) - at);
                out.tailCrc = crcOf(block.data() + from, got - from, out.tailCrc);
            }
            const int flush = !done ? Z_NO_FLUSH : part.last ? Z_FINISH : Z_SYNC_FLUSH;
            if (!part.hashOnly && !deflater.feed(block.data(), got, flush, sink)) return fail();
            at += got;
        }
        out.size = at - part.offset;
        if (hash) out.sha256 = hash->hexDigest();
        if (!in.stillNoted()) fail();
    }

    const std::vector<ArchiveEntrySource>& entries_;
    std::vector<std::size_t> firstPart_;
    const std::vector<Part> parts_;
    std::vector<DeflatedPart> results_;
    MemoryBudget budget_;
    const fs::path folder_;
    Workbenches benches_;
    std::atomic<bool> cancelled_{false};
};

// Whether an entry may need Zip64 fields: its size, or its deflate stream
// at worst (deflate's own bound, and a flush marker for each part).
bool mayNeedZip64(std::uint64_t size, std::uint64_t compressedAtMost) {
    return size >= 0xFFFFFFFFu || compressedAtMost >= 0xFFFFFFFFu;
}

std::uint64_t deflatedAtMost(std::uint64_t size) {
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 16 * partCount(size) + 64;
}

// An entry of the source archive, its bytes copied as they stand. A source
// that can no longer be read whole (it changed while open) fails the save.
void copyEntry(ZipContainer& zip, const ArchiveEntrySource& source) {
    const ZipEntryData& data = source.copied->data;
    if (!zip.open(source.name, dosDateTime(source.modified), mayNeedZip64(data.size, data.compressedSize)))
        throw std::runtime_error(notFinished);
    bool written = true;
    const bool read = source.copied->from->readRaw(data, [&](const unsigned char* bytes, std::size_t size) {
        return written = zip.write(bytes, size);
    });
    if (!written) throw std::runtime_error(notFinished);
    if (!read) throw std::runtime_error(notWritten);
    if (!zip.finish(data.size, data.crc)) throw std::runtime_error(notFinished);
}

using Write = std::function<bool(const unsigned char*, std::size_t)>;

// Part i of an entry's deflate stream, proved to join the parts before it
// and handed to write, which gives its memory back.
void takePart(DeflateWork& work, std::size_t i, DeflatedPart& part, EntryProof& proof, const Write& write) {
    if (part.failure) throw std::runtime_error(part.failure);
    if (!proof.add(work.part(i), part)) throw std::runtime_error(notWritten);
    if (!part.drain(write, work.budget())) throw std::runtime_error(notFinished);
}

// Every part of the work's one entry, in order; what they read, joined.
EntryProof takeAll(DeflateWork& work, const Write& write) {
    EntryProof proof;
    work.run([&](std::size_t i, DeflatedPart& part) { takePart(work, i, part, proof, write); });
    return proof;
}

// An entry deflated in parts is opened before its first part is written,
// and finished once all are in and prove the content planned.
void openDeflated(ZipContainer& zip, const ArchiveEntrySource& source) {
    if (!zip.open(source.name, dosDateTime(source.modified),
                  mayNeedZip64(plannedSize(source), deflatedAtMost(plannedSize(source)))))
        throw std::runtime_error(notFinished);
}

void finishDeflated(ZipContainer& zip, const ArchiveEntrySource& source, const EntryProof& proof) {
    if (!proof.holds(source)) throw std::runtime_error(notWritten);
    if (!zip.finish(proof.size(), proof.crc())) throw std::runtime_error(notFinished);
}

// The stream deflated while the save wrote the file, when it holds the bytes
// noted and the file is still the one noted.
const DeflatedBytes* usableAhead(const ArchiveEntrySource& source) {
    const std::optional<DeflatedBytes>& ahead = source.deflated->get();
    if (!ahead || !source.note || ahead->size != source.note->size || ahead->crc32 != source.note->crc32)
        return nullptr;
    const std::optional<core::FileIdentity> now = core::regularFileAt(source.file);
    return now && source.note->holdsIn(*now) ? &*ahead : nullptr;
}

// An entry deflated ahead, or deflated now when that stream cannot be used.
void aheadEntry(ZipContainer& zip, const ArchiveEntrySource& source, std::uint64_t bufferedBytes, const fs::path& folder) {
    if (const DeflatedBytes* ahead = usableAhead(source)) {
        const auto* stream = reinterpret_cast<const unsigned char*>(ahead->stream.data());
        if (!zip.open(source.name, dosDateTime(source.modified), mayNeedZip64(ahead->size, ahead->stream.size())) ||
            !zip.write(stream, ahead->stream.size()) || !zip.finish(ahead->size, ahead->crc32))
            throw std::runtime_error(notFinished);
        return;
    }
    std::vector<ArchiveEntrySource> alone{source};
    alone.front().deflated.reset();
    DeflateWork work(alone, bufferedBytes, folder);
    openDeflated(zip, alone.front());
    finishDeflated(zip, alone.front(), takeAll(work, [&](const unsigned char* data, std::size_t size) {
                       return zip.write(data, size);
                   }));
}

// The bytes' deflate stream, as an entry of these bytes is deflated; throws
// when it cannot be made.
DeflatedBytes deflateAll(const std::string& bytes) {
    std::vector<ArchiveEntrySource> alone(1);
    alone.front().bytes = bytes;
    DeflateWork work(alone, std::numeric_limits<std::uint64_t>::max(), fs::temp_directory_path());
    DeflatedBytes out;
    const EntryProof proof = takeAll(work, [&](const unsigned char* data, std::size_t size) {
        out.stream.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    if (!proof.holds(alone.front())) throw std::runtime_error(notWritten);
    out.size = proof.size();
    out.crc32 = proof.crc();
    return out;
}

}  // namespace

DeflatingAhead deflateAhead(std::shared_ptr<const std::string> bytes) {
    return core::startOnOwnThread([bytes = std::move(bytes)]() -> std::optional<DeflatedBytes> {
               try {
                   return deflateAll(*bytes);
               } catch (...) {  // not made (out of memory, say): the packer deflates the file
                   return std::nullopt;
               }
           })
        .share();
}

void writeArchive(const fs::path& path, const std::vector<ArchiveEntrySource>& entries, std::uint64_t bufferedBytes) {
    writeArchive(core::createNewFile(path), path.parent_path(), entries, bufferedBytes);
}

namespace {

void writeEntries(ZipContainer& zip, const fs::path& folder, const std::vector<ArchiveEntrySource>& entries,
                  std::uint64_t bufferedBytes) {
    const Write write = [&](const unsigned char* data, std::size_t size) { return zip.write(data, size); };
    // The entries go in in order: those without parts (copied, deflated
    // ahead) as the next part's entry or the end comes, the others part by part.
    std::size_t nextEntry = 0;
    const auto wholeUpTo = [&](std::size_t end) {
        for (; nextEntry < end; ++nextEntry)
            if (entries[nextEntry].copied) copyEntry(zip, entries[nextEntry]);
            else aheadEntry(zip, entries[nextEntry], bufferedBytes, folder);
    };
    DeflateWork work(entries, bufferedBytes, folder);
    EntryProof proof;
    work.run([&](std::size_t i, DeflatedPart& part) {
        const std::size_t entry = work.part(i).entry;
        if (i == work.firstPart(entry)) {
            wholeUpTo(entry);
            openDeflated(zip, entries[entry]);
            proof = EntryProof();
            nextEntry = entry + 1;
        }
        takePart(work, i, part, proof, write);
        if (i + 1 == work.firstPart(entry + 1)) finishDeflated(zip, entries[entry], proof);
    });
    wholeUpTo(entries.size());
    if (!zip.close()) throw std::runtime_error(notFinished);
}

}  // namespace

void writeArchive(core::UniqueFd file, const fs::path& folder, const std::vector<ArchiveEntrySource>& entries,
                  std::uint64_t bufferedBytes) {
    ZipContainer zip(std::move(file));
    if (!zip.opened()) throw std::runtime_error(notWritten);
    try {
        writeEntries(zip, folder, entries, bufferedBytes);
    } catch (const std::runtime_error&) {
        // The disk's refusal, in the system's words, before whatever it made fail.
        if (zip.writeError() != 0)
            throw core::FileError(core::FileStage::write, "Could not finish Tavuno project", zip.writeError());
        throw;
    }
}

std::uint32_t dosDateTime(std::time_t moment) {
    std::tm t{};
    if (!::localtime_r(&moment, &t) || t.tm_year < 80) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    if (t.tm_year > 207) return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
    const auto date = static_cast<std::uint32_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
    const auto time = static_cast<std::uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | std::min(t.tm_sec, 59) / 2);
    return date << 16 | time;
}

}  // namespace velmora::app
