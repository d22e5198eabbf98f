/*
 * Maps ZIP compression method numbers to codecs built on zlib, bzip2, liblzma and zstd. For
 * decoding, make_decoder builds a Decoder and checks that its library state started; the caller
 * then repeats run, offering the unconsumed input again, until a Step reports finished. That state
 * lives in the object between calls, so one decoder serves one stream, fed in order. For encoding,
 * compress settles the level and passes the whole input to a helper that sizes its output for the
 * worst case and trims it afterwards. Stored data is copied unchanged in both directions.
 */
#include "zip/zip_codec.hpp"

#include "zip/zip.hpp"

#include <algorithm>
#include <bzlib.h>
#include <climits>
#include <cstring>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

namespace zip::codec {
namespace {

// zlib, bzip2 and liblzma count in 32-bit units; chunks handed to them stay below this.
constexpr std::size_t max_call_bytes = std::size_t{1} << 30;

constexpr int default_deflate_level = 6;
constexpr int default_bzip2_level = 9;
constexpr int default_xz_level = 6;
constexpr int default_zstd_level = 3;
// Decoded zstd frames may ask for windows up to 2^27 bytes (the library's own default limit).
constexpr int zstd_window_log_max = 27;

// A 3 GiB buffer is offered as 2^30 bytes. Nothing is lost by that, because callers work from the
// counts actually consumed and produced and offer the rest in the next call.
unsigned clamp_call(std::size_t n) {
    return static_cast<unsigned>(std::min(n, max_call_bytes));
}

class StoredDecoder final : public Decoder {
public:
    Result<Step> run(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                     std::size_t out_size, bool last) override {
        // The smaller of both sizes is copied, so a short output buffer leaves input for the next
        // call. The stream ends only when the final chunk is copied in full; an empty final chunk
        // therefore finishes at once with zero bytes.
        const std::size_t n = std::min(in_size, out_size);
        if (n > 0) std::memcpy(out, in, n);
        return Step{n, n, last && n == in_size};
    }
};

class InflateDecoder final : public Decoder {
public:
    // Negative window bits select raw deflate: ZIP entries carry no zlib header or checksum
    // trailer, and a positive value would make inflate look for them.
    InflateDecoder() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
    ~InflateDecoder() override {
        if (ok_) inflateEnd(&z_);
    }
    bool ok() const { return ok_; }

    Result<Step> run(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                     std::size_t out_size, bool) override {
        // The cast only satisfies zlib's non-const field type; inflate reads the input without
        // writing to it.
        z_.next_in = const_cast<Bytef*>(in);
        z_.avail_in = clamp_call(in_size);
        z_.next_out = out;
        z_.avail_out = clamp_call(out_size);
        // Taken after clamping, so the differences below count the bytes moved by this call even
        // when the buffers are larger than one call allows.
        const unsigned in_before = z_.avail_in;
        const unsigned out_before = z_.avail_out;
        const int rc = inflate(&z_, Z_NO_FLUSH);
        // Z_BUF_ERROR means that no progress was possible, not that the data is bad. It comes back
        // as a step with zero counts, which the caller judges. Z_NEED_DICT falls under the
        // failures.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return fail("deflate data: {}", z_.msg != nullptr ? z_.msg : "invalid");
        return Step{in_before - z_.avail_in, out_before - z_.avail_out, rc == Z_STREAM_END};
    }

private:
    // Zeroed allocator fields make zlib use its default allocator. The struct has to stay at its
    // address after inflateInit2, because zlib's internal state points back to it; holding the
    // decoder through a unique_ptr ensures that.
    z_stream z_{};
    bool ok_ = false;
};

class Bzip2Decoder final : public Decoder {
public:
    Bzip2Decoder() { ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK; }
    ~Bzip2Decoder() override {
        if (ok_) BZ2_bzDecompressEnd(&s_);
    }
    bool ok() const { return ok_; }

    Result<Step> run(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                     std::size_t out_size, bool) override {
        s_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in));
        s_.avail_in = clamp_call(in_size);
        s_.next_out = reinterpret_cast<char*>(out);
        s_.avail_out = clamp_call(out_size);
        const unsigned in_before = s_.avail_in;
        const unsigned out_before = s_.avail_out;
        const int rc = BZ2_bzDecompress(&s_);
        // bzip2 reports BZ_OK also when it merely needs more input or output space, so a stalled
        // stream shows up as an empty step rather than as an error here.
        if (rc != BZ_OK && rc != BZ_STREAM_END) return fail("bzip2 data: invalid (error {})", rc);
        return Step{in_before - s_.avail_in, out_before - s_.avail_out, rc == BZ_STREAM_END};
    }

private:
    bz_stream s_{};
    bool ok_ = false;
};

class XzDecoder final : public Decoder {
public:
    XzDecoder() { ok_ = lzma_stream_decoder(&s_, max_xz_memory, 0) == LZMA_OK; }
    // Needs no ok_ test: lzma_end accepts a stream that holds only LZMA_STREAM_INIT.
    ~XzDecoder() override { lzma_end(&s_); }
    bool ok() const { return ok_; }

    Result<Step> run(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                     std::size_t out_size, bool last) override {
        s_.next_in = in;
        // liblzma's avail fields are size_t, so the sizes go in without clamp_call.
        s_.avail_in = in_size;
        s_.next_out = out;
        s_.avail_out = out_size;
        // After the first LZMA_FINISH, liblzma expects the same action in later calls and exactly
        // the input it left over. The caller must therefore keep `last` true and add no bytes once
        // it has set it.
        const lzma_ret rc = lzma_code(&s_, last ? LZMA_FINISH : LZMA_RUN);
        const Step step{in_size - s_.avail_in, out_size - s_.avail_out, rc == LZMA_STREAM_END};
        switch (rc) {
        case LZMA_OK:
        case LZMA_STREAM_END:
            return step;
        case LZMA_BUF_ERROR: // no progress possible; the caller sees an empty step
            return Step{step.consumed, step.produced, false};
        case LZMA_MEMLIMIT_ERROR:
            return fail("xz data: needs more than {} MiB of memory", max_xz_memory >> 20);
        case LZMA_FORMAT_ERROR:
            return fail("xz data: not an xz stream");
        case LZMA_DATA_ERROR:
            return fail("xz data: corrupt");
        case LZMA_OPTIONS_ERROR:
            return fail("xz data: unsupported options");
        default:
            return fail("xz data: error {}", static_cast<int>(rc));
        }
    }

private:
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool ok_ = false;
};

class ZstdDecoder final : public Decoder {
public:
    ZstdDecoder() : d_(ZSTD_createDCtx()) {
        if (d_ != nullptr) ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, zstd_window_log_max);
    }
    // ZSTD_freeDCtx accepts null, so a failed creation needs no special case.
    ~ZstdDecoder() override { ZSTD_freeDCtx(d_); }
    bool ok() const { return d_ != nullptr; }

    Result<Step> run(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out,
                     std::size_t out_size, bool last) override {
        ZSTD_inBuffer input{in, in_size, 0};
        ZSTD_outBuffer output{out, out_size, 0};
        const std::size_t rc = ZSTD_decompressStream(d_, &output, &input);
        if (ZSTD_isError(rc)) return fail("zstd data: {}", ZSTD_getErrorName(rc));
        // 0: a frame is complete. Concatenated frames are decoded in turn; the stream ends with
        // the input.
        const bool finished = rc == 0 && last && input.pos == in_size;
        return Step{input.pos, output.pos, finished};
    }

private:
    ZSTD_DCtx* d_ = nullptr;
};

// Constructors cannot return a Result, so they record success and it is tested here, while the
// concrete type with its ok() is still known; Decoder itself has no such method.
template <class D>
Result<std::unique_ptr<Decoder>> checked(std::unique_ptr<D> d, std::string_view what) {
    if (!d->ok()) return fail("cannot start the {} decoder", what);
    return std::unique_ptr<Decoder>(std::move(d));
}

Result<std::string> deflate_all(std::string_view data, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail("cannot start the deflate encoder");
    // With deflateBound as the size, the output has room for the complete stream, so the loop
    // never has to grow the string.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    std::size_t in_left = data.size();
    std::size_t out_left = out.size();
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.avail_in = clamp_call(in_left);
        z.avail_out = clamp_call(out_left);
        const unsigned in_before = z.avail_in;
        const unsigned out_before = z.avail_out;
        // Z_FINISH is given once the remaining input fits into one call. For 2.5 GiB, with each
        // offer fully taken, the calls carry 1 GiB, 1 GiB and then 0.5 GiB with Z_FINISH. Empty
        // input finishes in the first call. As in_left only shrinks, a started finish is not
        // followed by Z_NO_FLUSH.
        rc = deflate(&z, z.avail_in == in_left ? Z_FINISH : Z_NO_FLUSH);
        in_left -= in_before - z.avail_in;
        out_left -= out_before - z.avail_out;
    }
    // Runs before rc is examined, so the encoder state is released on failure too.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return fail("deflate failed (error {})", rc);
    out.resize(out.size() - out_left);
    return out;
}

Result<std::string> bzip2_all(std::string_view data, int level) {
    bz_stream s{};
    if (BZ2_bzCompressInit(&s, level, 0, 0) != BZ_OK) return fail("cannot start the bzip2 encoder");
    // bzip2 output is at most 1% plus 600 bytes larger than its input.
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    s.next_in = const_cast<char*>(data.data());
    s.next_out = out.data();
    std::size_t in_left = data.size();
    std::size_t out_left = out.size();
    int rc = BZ_RUN_OK;
    // Both codes mean that work remains: BZ_RUN_OK while input is being taken, BZ_FINISH_OK while
    // the tail is being flushed. Other codes end the loop.
    while (rc == BZ_RUN_OK || rc == BZ_FINISH_OK) {
        s.avail_in = clamp_call(in_left);
        s.avail_out = clamp_call(out_left);
        const unsigned in_before = s.avail_in;
        const unsigned out_before = s.avail_out;
        rc = BZ2_bzCompress(&s, s.avail_in == in_left ? BZ_FINISH : BZ_RUN);
        in_left -= in_before - s.avail_in;
        out_left -= out_before - s.avail_out;
        // With a full output buffer BZ_FINISH_OK could repeat forever, so the loop stops and the
        // check below reports the failure.
        if (out_left == 0 && rc != BZ_STREAM_END) break;
    }
    BZ2_bzCompressEnd(&s);
    if (rc != BZ_STREAM_END) return fail("bzip2 failed (error {})", rc);
    out.resize(out.size() - out_left);
    return out;
}

Result<std::string> xz_all(std::string_view data, int level) {
    // The one-shot encoder takes size_t lengths and needs no chunk loop; `pos` receives the bytes
    // written.
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t pos = 0;
    const lzma_ret rc =
        lzma_easy_buffer_encode(static_cast<std::uint32_t>(level), LZMA_CHECK_CRC64, nullptr,
                                reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
    if (rc != LZMA_OK) return fail("xz failed (error {})", static_cast<int>(rc));
    out.resize(pos);
    return out;
}

Result<std::string> zstd_all(std::string_view data, int level) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    if (ZSTD_isError(n)) return fail("zstd failed: {}", ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

} // namespace

Result<std::unique_ptr<Decoder>> make_decoder(std::uint16_t method) {
    // A number outside the enumerators matches no case and reaches the error after the switch.
    switch (static_cast<Method>(method)) {
    case Method::Stored:
        return std::unique_ptr<Decoder>(std::make_unique<StoredDecoder>());
    case Method::Deflate:
        return checked(std::make_unique<InflateDecoder>(), "deflate");
    case Method::Bzip2:
        return checked(std::make_unique<Bzip2Decoder>(), "bzip2");
    case Method::Xz:
        return checked(std::make_unique<XzDecoder>(), "xz");
    case Method::Zstd:
        return checked(std::make_unique<ZstdDecoder>(), "zstd");
    }
    return fail("unsupported compression method {}", method);
}

Result<std::string> compress(std::uint16_t method, std::string_view data, int level) {
    switch (static_cast<Method>(method)) {
    case Method::Stored:
        return std::string(data);
    case Method::Deflate:
        return deflate_all(data, level == 0 ? default_deflate_level : std::clamp(level, 1, 9));
    case Method::Bzip2:
        return bzip2_all(data, level == 0 ? default_bzip2_level : std::clamp(level, 1, 9));
    case Method::Xz:
        // Level 0 has already become the default here, so the lower bound 0 only catches negative
        // levels: -3 gives preset 0, whereas deflate and bzip2 turn it into 1. A level of 15
        // becomes 9 in all three.
        return xz_all(data, level == 0 ? default_xz_level : std::clamp(level, 0, 9));
    case Method::Zstd:
        return zstd_all(data,
                        level == 0 ? default_zstd_level : std::clamp(level, 1, ZSTD_maxCLevel()));
    }
    return fail("unsupported compression method {}", method);
}

} // namespace zip::codec
