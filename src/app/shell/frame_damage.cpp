#include "app/shell/frame_damage.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <imgui.h>
#include <optional>

namespace app {
namespace {

// How draw coordinates map to framebuffer pixels, as the OpenGL backend maps them.
struct Mapping {
    ImVec2 origin;
    ImVec2 scale;
    int width = 0;
    int height = 0;

    explicit Mapping(const ImDrawData& data)
        : origin(data.DisplayPos), scale(data.FramebufferScale),
          width(static_cast<int>(data.DisplaySize.x * data.FramebufferScale.x)),
          height(static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y)) {}

    // Whether a pixel rectangle turned back into a clip rectangle gives the same pixels again:
    // whole or half points off an origin on the grid.
    bool exact() const {
        return scale.x == scale.y && (scale.x == 1.0f || scale.x == 2.0f) &&
               origin.x == std::floor(origin.x) && origin.y == std::floor(origin.y);
    }

    // The scissor the backend sets for `clip` (empty where it skips the command).
    PixelRect scissor(const ImVec4& clip) const {
        const ImVec2 min((clip.x - origin.x) * scale.x, (clip.y - origin.y) * scale.y);
        const ImVec2 max((clip.z - origin.x) * scale.x, (clip.w - origin.y) * scale.y);
        if (!(max.x > min.x) || !(max.y > min.y)) return {};
        const int x = static_cast<int>(min.x);
        const int y = static_cast<int>(static_cast<float>(height) - max.y);
        const int w = static_cast<int>(max.x - min.x);
        const int h = static_cast<int>(max.y - min.y);
        const int bottom = height - y;
        return {x, bottom - h, x + w, bottom};
    }

    // The clip rectangle whose scissor is `r` (see `exact`).
    ImVec4 clip_of(const PixelRect& r) const {
        return {static_cast<float>(r.x0) / scale.x + origin.x,
                static_cast<float>(r.y0) / scale.y + origin.y,
                static_cast<float>(r.x1) / scale.x + origin.x,
                static_cast<float>(r.y1) / scale.y + origin.y};
    }

    PixelRect bounds() const { return {0, 0, width, height}; }
};

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

constexpr std::uint64_t hash_seed = 0x6a09e667f3bcc909ULL;

std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
    h ^= word + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 32);
}

std::uint64_t mix_vertex(std::uint64_t h, const ImDrawVert& v) {
    h = mix(h, (std::uint64_t{std::bit_cast<std::uint32_t>(v.pos.x)} << 32) |
                   std::bit_cast<std::uint32_t>(v.pos.y));
    h = mix(h, (std::uint64_t{std::bit_cast<std::uint32_t>(v.uv.x)} << 32) |
                   std::bit_cast<std::uint32_t>(v.uv.y));
    return mix(h, v.col);
}

// The pixels a triangle may cover, with a pixel to spare, inside `scissor`; empty when none.
PixelRect triangle_box(const Mapping& m, const ImDrawVert& a, const ImDrawVert& b,
                       const ImDrawVert& c, const PixelRect& scissor) {
    const float x0 = std::min({a.pos.x, b.pos.x, c.pos.x});
    const float x1 = std::max({a.pos.x, b.pos.x, c.pos.x});
    const float y0 = std::min({a.pos.y, b.pos.y, c.pos.y});
    const float y1 = std::max({a.pos.y, b.pos.y, c.pos.y});
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1))
        return scissor;
    // Held well inside int before converting; the scissor is inside the framebuffer.
    const auto px = [](float v) { return static_cast<int>(std::clamp(v, -1.0e6f, 1.0e6f)); };
    const PixelRect box{px(std::floor((x0 - m.origin.x) * m.scale.x)) - 1,
                        px(std::floor((y0 - m.origin.y) * m.scale.y)) - 1,
                        px(std::ceil((x1 - m.origin.x) * m.scale.x)) + 1,
                        px(std::ceil((y1 - m.origin.y) * m.scale.y)) + 1};
    return intersect(box, scissor);
}

// A filled rectangle as ImGui draws one: two triangles a-b-c and a-c-d of one colour and one
// texture coordinate, edges along the axes. It draws once, in that colour, every pixel whose centre
// it covers; so wherever an edge lies, as long as it stays on the same side of the same pixel
// centres it draws the same pixels. An edge more than an eighth of a pixel away from a centre
// counts by the pixels it covers, whatever the rasterizer's sub-pixel precision; an edge closer
// than that by its exact position, in the tiles it may reach. A tile the rectangle covers whole
// thus keeps its hash while the rectangle's edges move elsewhere.
struct SolidRect {
    // An edge closer to a pixel centre than a rasterizer can be trusted with.
    struct Near {
        bool horizontal; // an edge along the x axis (the top or the bottom)
        int lo;          // the pixels it may reach, [lo, hi) across it
        int hi;
        std::uint32_t bits;
    };
    PixelRect box; // the pixels it covers, widened around each near edge
    std::uint64_t key = 0;
    std::array<Near, 4> near{};
    int nears = 0;
};

std::optional<SolidRect> solid_rect(const Mapping& m, const ImDrawIdx* idx, const ImDrawVert* vtx) {
    const ImDrawIdx first = idx[0];
    if (idx[1] != first + 1 || idx[2] != first + 2 || idx[3] != first || idx[4] != first + 2 ||
        idx[5] != first + 3)
        return std::nullopt;
    const ImDrawVert& a = vtx[first];
    const ImDrawVert& b = vtx[first + 1];
    const ImDrawVert& c = vtx[first + 2];
    const ImDrawVert& d = vtx[first + 3];
    for (const ImDrawVert* v : {&b, &c, &d})
        if (v->col != a.col || v->uv.x != a.uv.x || v->uv.y != a.uv.y) return std::nullopt;
    if (b.pos.y != a.pos.y || c.pos.x != b.pos.x || d.pos.y != c.pos.y || d.pos.x != a.pos.x)
        return std::nullopt;
    const float x0 = (a.pos.x - m.origin.x) * m.scale.x;
    const float x1 = (c.pos.x - m.origin.x) * m.scale.x;
    const float y0 = (a.pos.y - m.origin.y) * m.scale.y;
    const float y1 = (c.pos.y - m.origin.y) * m.scale.y;
    if (!(x1 > x0) || !(y1 > y0) || !(x0 > -1.0e6f) || !(x1 < 1.0e6f) || !(y0 > -1.0e6f) ||
        !(y1 < 1.0e6f))
        return std::nullopt;
    SolidRect out;
    out.key =
        mix(mix(hash_seed, a.col), (std::uint64_t{std::bit_cast<std::uint32_t>(a.uv.x)} << 32) |
                                       std::bit_cast<std::uint32_t>(a.uv.y));
    // The first pixel past the edge (the low or the high end of the rectangle); widened by a
    // pixel each way around a near edge.
    const auto edge = [&](float e, bool low, bool horizontal) {
        const float centre = e - 0.5f;
        if (std::fabs(centre - std::round(centre)) > 0.125f)
            return static_cast<int>(std::ceil(centre));
        const int lo = static_cast<int>(std::floor(e)) - 1;
        const int hi = static_cast<int>(std::ceil(e)) + 1;
        out.near[out.nears++] = {horizontal, lo, hi, std::bit_cast<std::uint32_t>(e)};
        return low ? lo : hi;
    };
    out.box.x0 = edge(x0, true, false);
    out.box.y0 = edge(y0, true, true);
    out.box.x1 = edge(x1, false, false);
    out.box.y1 = edge(y1, false, true);
    return out;
}

// Calls `each(first_index, box)` for every triangle of `cmd` that may draw inside `scissor`.
template <class Each>
void for_each_triangle(const Mapping& m, const ImDrawList& list, const ImDrawCmd& cmd,
                       const PixelRect& scissor, Each&& each) {
    const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
    const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawVert& a = vtx[idx[i]];
        const ImDrawVert& b = vtx[idx[i + 1]];
        const ImDrawVert& c = vtx[idx[i + 2]];
        const PixelRect box = triangle_box(m, a, b, c, scissor);
        if (!box.empty()) each(i, box, a, b, c);
    }
}

} // namespace

Damage FrameDamage::measure(const ImDrawData& data, bool everything) {
    const Mapping m(data);
    bool whole = everything || !measured_ || m.width != width_ || m.height != height_;
    bool cuttable = m.exact() && m.width > 0 && m.height > 0;
    for (int n = 0; n < data.CmdListsCount && cuttable; ++n)
        for (const ImDrawCmd& cmd : data.CmdLists[n]->CmdBuffer)
            if (cmd.UserCallback != nullptr) cuttable = false;
    if (!cuttable) {
        measured_ = false;
        return {};
    }
    if (m.width != width_ || m.height != height_) {
        width_ = m.width;
        height_ = m.height;
        cols_ = (width_ + damage_tile - 1) / damage_tile;
        rows_ = (height_ + damage_tile - 1) / damage_tile;
        hashes_.assign(static_cast<std::size_t>(cols_) * rows_, hash_seed);
    }
    next_.assign(hashes_.size(), hash_seed);

    const PixelRect bounds = m.bounds();
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            const PixelRect raw = m.scissor(cmd.ClipRect);
            const PixelRect scissor = intersect(raw, bounds);
            if (scissor.empty()) continue;
            // Where the draw coordinates land is part of what a command draws.
            std::uint64_t base =
                mix(hash_seed, (std::uint64_t{std::bit_cast<std::uint32_t>(m.origin.x)} << 32) |
                                   std::bit_cast<std::uint32_t>(m.origin.y));
            base = mix(base, std::bit_cast<std::uint32_t>(m.scale.x));
            base = mix(base, static_cast<std::uint32_t>(raw.x0));
            base = mix(base, static_cast<std::uint32_t>(raw.y0));
            base = mix(base, static_cast<std::uint32_t>(raw.x1));
            base = mix(base, static_cast<std::uint32_t>(raw.y1));
            base = mix(base, reinterpret_cast<std::uintptr_t>(cmd.TextureId));
            const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
            const auto add = [&](std::uint64_t shape, const PixelRect& box) {
                for (int ty = box.y0 / damage_tile; ty <= (box.y1 - 1) / damage_tile; ++ty)
                    for (int tx = box.x0 / damage_tile; tx <= (box.x1 - 1) / damage_tile; ++tx) {
                        std::uint64_t& h = next_[ty * cols_ + tx];
                        h = mix(h, shape);
                    }
            };
            // Each tile by the part of the rectangle inside it.
            const auto add_solid = [&](std::uint64_t base_key, const SolidRect& fill,
                                       const PixelRect& box) {
                if (box.empty()) return;
                const std::uint64_t key = mix(base_key, fill.key);
                for (int ty = box.y0 / damage_tile; ty <= (box.y1 - 1) / damage_tile; ++ty)
                    for (int tx = box.x0 / damage_tile; tx <= (box.x1 - 1) / damage_tile; ++tx) {
                        const PixelRect tile{tx * damage_tile, ty * damage_tile,
                                             (tx + 1) * damage_tile, (ty + 1) * damage_tile};
                        const PixelRect part = intersect(tile, box);
                        std::uint64_t shape = mix(
                            mix(key, (std::uint64_t{static_cast<std::uint32_t>(part.x0)} << 32) |
                                         static_cast<std::uint32_t>(part.y0)),
                            (std::uint64_t{static_cast<std::uint32_t>(part.x1)} << 32) |
                                static_cast<std::uint32_t>(part.y1));
                        for (int k = 0; k < fill.nears; ++k) {
                            const SolidRect::Near& e = fill.near[k];
                            const int t0 = e.horizontal ? tile.y0 : tile.x0;
                            const int t1 = e.horizontal ? tile.y1 : tile.x1;
                            if (e.lo < t1 && t0 < e.hi) shape = mix(shape, e.bits);
                        }
                        std::uint64_t& h = next_[ty * cols_ + tx];
                        h = mix(h, shape);
                    }
            };
            for (unsigned i = 0; i + 2 < cmd.ElemCount;) {
                if (i + 5 < cmd.ElemCount) {
                    if (const auto fill = solid_rect(m, idx + i, vtx)) {
                        add_solid(base, *fill, intersect(fill->box, scissor));
                        i += 6;
                        continue;
                    }
                }
                const ImDrawVert& a = vtx[idx[i]];
                const ImDrawVert& b = vtx[idx[i + 1]];
                const ImDrawVert& c = vtx[idx[i + 2]];
                const PixelRect box = triangle_box(m, a, b, c, scissor);
                if (!box.empty()) add(mix_vertex(mix_vertex(mix_vertex(base, a), b), c), box);
                i += 3;
            }
        }
    }

    Damage damage;
    damage.whole = whole;
    rect_of_.assign(next_.size(), -1);
    if (!whole) {
        // Runs of changed tiles along each row; a run with the same columns as one in the row
        // above extends that one's rectangle.
        struct Run {
            int c0;
            int c1;
            std::int32_t rect;
        };
        std::vector<Run> above;
        std::vector<Run> here;
        for (int r = 0; r < rows_; ++r) {
            here.clear();
            for (int c = 0; c < cols_;) {
                if (next_[r * cols_ + c] == hashes_[r * cols_ + c]) {
                    ++c;
                    continue;
                }
                const int c0 = c;
                while (c < cols_ && next_[r * cols_ + c] != hashes_[r * cols_ + c])
                    ++c;
                const auto same = std::find_if(above.begin(), above.end(), [&](const Run& run) {
                    return run.c0 == c0 && run.c1 == c;
                });
                std::int32_t rect = 0;
                if (same != above.end()) {
                    rect = same->rect;
                    damage.rects[rect].y1 = std::min((r + 1) * damage_tile, height_);
                } else {
                    rect = static_cast<std::int32_t>(damage.rects.size());
                    damage.rects.push_back({c0 * damage_tile, r * damage_tile,
                                            std::min(c * damage_tile, width_),
                                            std::min((r + 1) * damage_tile, height_)});
                }
                for (int k = c0; k < c; ++k)
                    rect_of_[r * cols_ + k] = rect;
                here.push_back({c0, c, rect});
            }
            std::swap(above, here);
        }
    }
    hashes_.swap(next_);
    measured_ = true;
    return damage;
}

void FrameDamage::cut(ImDrawData& data, const Damage& damage) const {
    if (damage.whole) return;
    const Mapping m(data);
    const PixelRect bounds = m.bounds();
    std::vector<std::vector<ImDrawIdx>> buckets(damage.rects.size());
    std::vector<std::int32_t> touched;
    std::vector<unsigned> last_triangle(damage.rects.size(), ~0u);
    unsigned serial = 0; // one number per triangle, for `last_triangle`
    int total = 0;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        ImDrawList& list = *data.CmdLists[n];
        ImVector<ImDrawIdx> indices;
        indices.reserve(list.IdxBuffer.Size);
        ImVector<ImDrawCmd> cmds;
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            const PixelRect raw = m.scissor(cmd.ClipRect);
            const PixelRect scissor = intersect(raw, bounds);
            if (scissor.empty()) continue;
            touched.clear();
            const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
            for_each_triangle(m, list, cmd, scissor,
                              [&](unsigned i, const PixelRect& box, const ImDrawVert&,
                                  const ImDrawVert&, const ImDrawVert&) {
                                  ++serial;
                                  for (int ty = box.y0 / damage_tile;
                                       ty <= (box.y1 - 1) / damage_tile; ++ty)
                                      for (int tx = box.x0 / damage_tile;
                                           tx <= (box.x1 - 1) / damage_tile; ++tx) {
                                          const std::int32_t rect = rect_of_[ty * cols_ + tx];
                                          if (rect < 0 || last_triangle[rect] == serial) continue;
                                          last_triangle[rect] = serial;
                                          std::vector<ImDrawIdx>& bucket = buckets[rect];
                                          if (bucket.empty()) touched.push_back(rect);
                                          bucket.insert(bucket.end(), idx + i, idx + i + 3);
                                      }
                              });
            std::sort(touched.begin(), touched.end());
            for (const std::int32_t rect : touched) {
                std::vector<ImDrawIdx>& bucket = buckets[rect];
                ImDrawCmd part = cmd;
                part.ClipRect = m.clip_of(intersect(raw, damage.rects[rect]));
                part.IdxOffset = static_cast<unsigned>(indices.Size);
                part.ElemCount = static_cast<unsigned>(bucket.size());
                cmds.push_back(part);
                for (const ImDrawIdx i : bucket)
                    indices.push_back(i);
                bucket.clear();
            }
        }
        total += indices.Size;
        list.CmdBuffer.swap(cmds);
        list.IdxBuffer.swap(indices);
    }
    data.TotalIdxCount = total;
}

} // namespace app
