#pragma once
// Small fakes for the map tests: tile pictures made on the spot and a fetcher whose requests the
// test completes by hand.
#include "geo/dem.hpp"
#include "image/image.hpp"
#include "tiles/fetch.hpp"

#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <turbojpeg.h>
#include <vector>
#include <zlib.h>

namespace map_test {

// Terrarium bytes of a height (metres, any fraction of 1/256 m).
inline void terrarium_pixel(double metres, std::uint8_t* px) {
    const double v = metres + 32768.0;
    const auto whole = static_cast<int>(std::floor(v));
    px[0] = static_cast<std::uint8_t>(whole / 256);
    px[1] = static_cast<std::uint8_t>(whole % 256);
    px[2] = static_cast<std::uint8_t>(std::floor((v - whole) * 256.0));
    px[3] = 255;
}

// A terrarium picture whose height at (x, y) is height(x, y).
inline image::RgbaImage
terrarium_image(std::uint32_t w, std::uint32_t h,
                const std::function<double(std::uint32_t, std::uint32_t)>& height) {
    image::RgbaImage img(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            terrarium_pixel(height(x, y), img.at(x, y));
    return img;
}

inline std::string
terrarium_png(std::uint32_t w, std::uint32_t h,
              const std::function<double(std::uint32_t, std::uint32_t)>& height) {
    return image::encode_png(terrarium_image(w, h, height)).value();
}

inline image::RgbaImage solid_image(std::uint32_t w, std::uint32_t h, std::uint8_t r,
                                    std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    image::RgbaImage img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
        img.pixels[i + 3] = a;
    }
    return img;
}

inline std::string solid_png(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b) {
    return image::encode_png(solid_image(w, h, r, g, b)).value();
}

// JPEG bytes of a one-colour picture, as a raster tile server sends them.
inline std::string solid_jpeg(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// A valid PNG of `w` × `h` black pixels (grey, one bit each) that compresses to almost nothing:
// 4096 × 4096 takes about 2 KB, and 64 MiB once decoded, which is what a hostile tile server
// sends.
inline std::string black_png(std::uint32_t w, std::uint32_t h) {
    auto be32 = [](std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(v >> shift));
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    auto chunk = [&](const char* type, const std::string& data) {
        be32(png, static_cast<std::uint32_t>(data.size()));
        const std::string body = type + data;
        png += body;
        be32(png, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string header;
    be32(header, w);
    be32(header, h);
    header += std::string("\x01\x00\x00\x00\x00", 5); // 1 bit, grey, deflate, no interlace
    chunk("IHDR", header);
    const std::string rows(std::size_t(h) * (1 + (w + 7) / 8), '\0'); // filter 0, then the bits
    uLongf packed_size = compressBound(rows.size());
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
              reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 9);
    packed.resize(packed_size);
    chunk("IDAT", packed);
    chunk("IEND", "");
    return png;
}

// Records every request; the test answers them with complete().
class ManualFetcher final : public tiles::Fetcher {
public:
    struct Request {
        std::string url;
        tiles::FetchDone done;
    };

    void get(std::string url, tiles::FetchDone done) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(Request{std::move(url), std::move(done)});
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    std::string url(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return requests_.at(i).url;
    }
    void complete(std::size_t i, tiles::FetchResult result) {
        tiles::FetchDone done;
        {
            std::lock_guard lock(mutex_);
            done = std::move(requests_.at(i).done);
        }
        done(std::move(result));
    }
    void respond(std::size_t i, long status, std::string body) {
        complete(i, tiles::HttpResponse{status, std::move(body)});
    }

private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

} // namespace map_test
