/*
 * Turns a cursor track from lists of moves, clicks and boundary events into its compact stored
 * form, and reads that form back. make merges the events and packs the moves into text;
 * decodeSamples, clicks and boundaryEvents take a payload apart again. The packed records hold
 * time differences, so a sample string decodes to the right times only with the t0Ms it was packed
 * with.
 */
#include "cursor/CursorTrackPayload.h"

#include "core/JsonValues.h"

#include <cmath>

namespace orvel {

using namespace jsonvalues;

uint32_t CursorTrackPayload::quantizeMs(double seconds)
{
    const double r = std::round(seconds * 1000.0);
    // The range checks must precede the cast, because converting a NaN or out-of-range double to
    // an integer is undefined. As an example, 0.0625 s becomes 62.5 and rounds to 63 ms.
    if (std::isnan(r) || r <= 0)
        return 0;
    if (r >= 4294967295.0)
        return 4294967295u;
    return uint32_t(r);
}

int16_t CursorTrackPayload::quantizeUV(double v)
{
    // 0.5 becomes 16384, but 1.0 gives 32768, one past the largest int16_t, so it is stored as
    // 32767 and reads back as about 0.99997.
    const double r = std::round(v * 32768.0);
    if (std::isnan(r))
        return 0;
    if (r <= -32768.0)
        return -32768;
    if (r >= 32767.0)
        return 32767;
    return int16_t(r);
}

CursorTrackPayload CursorTrackPayload::make(const CursorSolverParams& params,
    const std::vector<CursorMove>& moves, const std::vector<CursorClick>& clicks,
    const std::vector<CursorTrackEvent>& trackEvents, uint32_t t0Ms, std::optional<CursorRippleInfo> ripple,
    std::optional<CursorGlyphInfo> glyph, std::optional<std::string> mode,
    std::optional<double> boundsHoldP95Ms)
{
    CursorTrackPayload p;
    p.params = params;
    p.t0Ms = t0Ms;
    p.events.reserve(clicks.size() + trackEvents.size());
    auto clickEvent = [](const CursorClick& c) {
        return c.down ? CursorTrackEvent::down(c.t) : CursorTrackEvent::up(c.t);
    };
    size_t i = 0, j = 0;
    // Both lists must already be sorted, since the merge compares only their heads. Events at 1.0
    // and 2.0 with clicks at 1.0 and 1.5 give click 1.0, event 1.0, click 1.5, event 2.0. If
    // either time is NaN, the boundary event is taken.
    while (i < trackEvents.size() && j < clicks.size()) {
        const double te = trackEvents[i].t, tc = clicks[j].t;
        if (te < tc || std::isnan(te) || std::isnan(tc))
            p.events.push_back(trackEvents[i++]);
        else
            p.events.push_back(clickEvent(clicks[j++]));
    }
    for (; i < trackEvents.size(); ++i)
        p.events.push_back(trackEvents[i]);
    for (; j < clicks.size(); ++j)
        p.events.push_back(clickEvent(clicks[j]));
    p.samplesB64 = packSamples(moves, t0Ms);
    p.ripple = ripple;
    p.glyph = glyph;
    p.mode = std::move(mode);
    p.boundsHoldP95Ms = boundsHoldP95Ms;
    return p;
}

static void putU16(QByteArray& buf, uint16_t v)
{
    buf.append(char(v & 0xff));
    buf.append(char(v >> 8));
}

std::string CursorTrackPayload::packSamples(const std::vector<CursorMove>& moves, uint32_t t0Ms)
{
    if (moves.empty())
        return {};
    QByteArray buf;
    buf.reserve(qsizetype(moves.size() * 6));
    uint64_t last = t0Ms;
    for (const CursorMove& m : moves) {
        const uint64_t cur = quantizeMs(m.t);
        // A move earlier than the latest one, or than t0Ms, gets a difference of 0 instead of
        // wrapping around as an unsigned value, and decodes at that latest time.
        uint64_t dt = cur > last ? cur - last : 0;
        last = std::max(last, cur);
        // 65535 marks a filler record that just advances time, so a real record must carry less. A
        // gap of 70000 ms becomes one filler and a record with 4465; a gap of exactly 65535
        // becomes a filler and a record with 0.
        while (dt >= 65535) {
            putU16(buf, 65535);
            putU16(buf, 0);
            putU16(buf, 0);
            dt -= 65535;
        }
        putU16(buf, uint16_t(dt));
        putU16(buf, uint16_t(quantizeUV(m.x)));
        putU16(buf, uint16_t(quantizeUV(m.y)));
    }
    return buf.toBase64().toStdString();
}

// Malformed Base64 gives an empty list, the same result as an empty track. Trailing bytes short of
// a full record are dropped.
std::vector<CursorMove> CursorTrackPayload::decodeSamples(const std::string& s, uint32_t t0Ms)
{
    std::vector<CursorMove> out;
    if (s.empty() || s.size() % 4 != 0)
        return out;
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(s), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return out;
    const QByteArray& bytes = decoded.decoded;
    // Going through uint8_t keeps bytes of 0x80 and above from being sign-extended where char is
    // signed.
    auto u16 = [&](qsizetype at) {
        return uint16_t(uint8_t(bytes[at]) | (uint16_t(uint8_t(bytes[at + 1])) << 8));
    };
    out.reserve(size_t(bytes.size() / 6));
    uint64_t count = t0Ms;
    for (qsizetype at = 0; at + 6 <= bytes.size(); at += 6) {
        const uint16_t dt = u16(at);
        // Added before the filler test, because fillers must move the clock although they yield no
        // move.
        count += dt;
        if (dt == 65535)
            continue;
        out.push_back(
            { double(count) / 1000.0, int16_t(u16(at + 2)) / 32768.0, int16_t(u16(at + 4)) / 32768.0 });
    }
    return out;
}

nlohmann::json CursorTrackPayload::toJSONObject() const
{
    nlohmann::json o;
    o["v"] = 1;
    o["params"] = params.toJSON();
    o["t0_ms"] = t0Ms;
    o["samples_b64"] = samplesB64;
    nlohmann::json evs = nlohmann::json::array();
    for (const auto& e : events)
        evs.push_back(e.toJSONObject());
    o["events"] = std::move(evs);
    if (ripple) {
        o["ripple"] = { { "enabled", ripple->enabled }, { "duration", ripple->duration },
            { "max_radius", ripple->maxRadius }, { "px_per_point", ripple->pxPerPoint } };
    }
    if (glyph) {
        o["glyph"]
            = { { "scale", glyph->scale }, { "hotspot_x", glyph->hotspotX }, { "hotspot_y", glyph->hotspotY },
                  { "ax_size", glyph->axSize }, { "oversample", glyph->oversample } };
    }
    if (mode)
        o["mode"] = *mode;
    if (boundsHoldP95Ms)
        o["bounds_hold_p95_ms"] = *boundsHoldP95Ms;
    return o;
}

std::optional<CursorTrackPayload> CursorTrackPayload::fromJSONObject(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const nlohmann::json* paramsObj = object(value, "params");
    if (!paramsObj)
        return std::nullopt;
    auto params = CursorSolverParams::fromJSONObject(*paramsObj);
    auto samples = string(value, "samples_b64");
    auto t0 = number(value, "t0_ms");
    // The sample text is taken over undecoded, so damage in it shows up later, as an empty list
    // from decodeSamples.
    if (!params || !samples || !t0)
        return std::nullopt;
    CursorTrackPayload p;
    p.params = *params;
    p.samplesB64 = *samples;
    // Cut to whole milliseconds and clamped before the cast: 1500.9 gives 1500 and -3 gives 0.
    const double t0v = std::trunc(*t0);
    p.t0Ms = t0v <= 0 || std::isnan(t0v) ? 0u : t0v >= 4294967295.0 ? 4294967295u : uint32_t(t0v);
    if (const nlohmann::json* evs = arrayOfObjects(value, "events")) {
        for (const auto& e : *evs) {
            if (auto ev = CursorTrackEvent::fromJSONObject(e))
                p.events.push_back(*ev);
        }
    }
    if (const nlohmann::json* r = object(value, "ripple")) {
        auto enabled = boolean(*r, "enabled");
        auto duration = number(*r, "duration");
        auto maxRadius = number(*r, "max_radius");
        // An incomplete ripple is left out without rejecting the payload; the glyph below is
        // treated the same way.
        if (enabled && duration && maxRadius)
            p.ripple = CursorRippleInfo { *enabled, *duration, *maxRadius,
                number(*r, "px_per_point").value_or(1.0) };
    }
    if (const nlohmann::json* g = object(value, "glyph")) {
        auto scale = number(*g, "scale");
        auto hx = number(*g, "hotspot_x");
        auto hy = number(*g, "hotspot_y");
        auto ax = number(*g, "ax_size");
        if (scale && hx && hy && ax)
            p.glyph = CursorGlyphInfo { *scale, *hx, *hy, *ax, number(*g, "oversample").value_or(1.0) };
    }
    return p;
}

std::vector<CursorClick> CursorTrackPayload::clicks() const
{
    std::vector<CursorClick> out;
    for (const auto& e : events) {
        if (e.kind == CursorTrackEvent::Kind::down || e.kind == CursorTrackEvent::Kind::up)
            out.push_back({ e.t, e.kind == CursorTrackEvent::Kind::down });
    }
    return out;
}

// Selects by exclusion, so together with clicks() it covers each stored event exactly once.
std::vector<CursorTrackEvent> CursorTrackPayload::boundaryEvents() const
{
    std::vector<CursorTrackEvent> out;
    for (const auto& e : events) {
        if (e.kind != CursorTrackEvent::Kind::down && e.kind != CursorTrackEvent::Kind::up)
            out.push_back(e);
    }
    return out;
}

} // namespace orvel
