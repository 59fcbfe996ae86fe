/*
 * Replays a routine's transfers from a record, entries_, that cursor_ walks from the start in each
 * round. Between begin and end, answer serves requests that match the record in order; the first
 * that does not match is copied into next_ and ends the replay for that round. Between rounds,
 * step drives next_ over its connection until it has a status, then appends it to the record, so
 * the next round gets one transfer further. A thread-local pointer tells the exported calls which
 * script is running.
 */
#include "script.h"

#include <cstring>

#include "registry.h"
#include "tarvix/OrvamApisR.h"
#include "trace.h"

namespace tarvix::component {
namespace {

thread_local Script* t_current = nullptr;

bool reads(uint8_t function) { return function <= 4; }
bool bit_function(uint8_t function) { return function == 1 || function == 2 || function == 5 || function == 15; }
// Ten coils take (10 + 7) / 8 = 2 bytes, ten registers take 20.
size_t data_bytes(uint8_t function, uint16_t count) {
    return bit_function(function) ? (count + 7u) / 8u : count * sizeof(uint16_t);
}

}  // namespace

Script* Script::current() { return t_current; }

bool Script::begin() {
    // Rounds do not nest on a thread, not even for the same script.
    if (t_current != nullptr) return false;
    t_current = this;
    running_ = true;
    cursor_ = 0;
    deferred_ = false;
    return true;
}

bool Script::end() {
    if (t_current == this) t_current = nullptr;
    running_ = false;
    return deferred_;
}

bool Script::Entry::same_request(uint32_t other_id, const wire::Request& request) const {
    if (id != other_id || function != request.function || address != request.address || count != request.count)
        return false;
    // A write matches only if its data is the same as well: a new value for the same address must
    // reach the module, not be answered with the old write's status.
    if (reads(function)) return true;
    const void* data = request.words != nullptr ? static_cast<const void*>(request.words) : request.bits;
    return data != nullptr && sent.size() == data_bytes(function, count) && std::memcmp(sent.data(), data, sent.size()) == 0;
}

Script::Entry Script::entry_of(uint32_t id, const wire::Request& request) {
    Entry e;
    e.id = id;
    e.function = request.function;
    e.address = request.address;
    e.count = request.count;
    if (!reads(request.function)) {
        const void* data = request.words != nullptr ? static_cast<const void*>(request.words) : request.bits;
        e.sent.resize(data_bytes(request.function, request.count));
        // Copied because the transfer is made after the round, when the caller's buffer may be
        // gone.
        if (data != nullptr) std::memcpy(e.sent.data(), data, e.sent.size());
    }
    return e;
}

uint8_t Script::answer(uint32_t id, const wire::Request& request, uint16_t* words, uint8_t* bits) {
    // Once a transfer is deferred, the routine goes on without its result, so nothing it asks for
    // in the rest of the round is answered or kept.
    if (deferred_) return ORVAM_DEFERRED;
    if (cursor_ < entries_.size() && entries_[cursor_].same_request(id, request)) {
        const Entry& e = entries_[cursor_++];
        // The matching count ensures that the recorded data is as long as the request's own
        // answer.
        if (e.status == ORVAM_OK && reads(e.function)) {
            if (words != nullptr) std::memcpy(words, e.data.data(), e.data.size());
            if (bits != nullptr) std::memcpy(bits, e.data.data(), e.data.size());
        }
        return e.status;
    }
    // The routine took another way than in the round before (a cached setting aged, say):
    // what it asked for from here on is asked anew.
    entries_.resize(cursor_);
    // Must come before next_ is overwritten, as a step under way may still use its data. A
    // transfer kept in an earlier round and not finished is dropped here even if the same one is
    // asked for again.
    abandon();
    next_ = entry_of(id, request);
    kept_ = true;
    deferred_ = true;
    return ORVAM_DEFERRED;
}

bool Script::step(Wait* wait) {
    if (!kept_) return true;
    if (!step_) {
        // Looked up only now, so a handle destroyed since the round is recorded as
        // ORVAM_INVALID_HANDLE. Once found, link_ keeps the connection alive until the transfer
        // ends.
        link_ = find_connection(next_.id);
        if (!link_) {
            next_.status = ORVAM_INVALID_HANDLE;
        } else {
            step_ = std::make_unique<Connection::Step>();
            wire::Request request{.function = next_.function, .address = next_.address, .count = next_.count};
            if (!reads(next_.function)) {
                if (bit_function(next_.function)) request.bits = next_.sent.data();
                else request.words = reinterpret_cast<const uint16_t*>(next_.sent.data());
            }
            link_->begin_step(*step_, request);
            started_ = std::chrono::steady_clock::now();
        }
    }
    if (step_) {
        if (reads(next_.function)) next_.data.assign(data_bytes(next_.function, next_.count), 0);
        uint16_t* words = reads(next_.function) && !bit_function(next_.function)
                              ? reinterpret_cast<uint16_t*>(next_.data.data())
                              : nullptr;
        uint8_t* bits = bit_function(next_.function) && reads(next_.function) ? next_.data.data() : nullptr;
        // False means still waiting: step_ and next_ stay as they are, and the next call resumes
        // the same transfer.
        if (!link_->step(*step_, words, bits)) {
            wait->fd = step_->fd;
            wait->events = step_->events;
            wait->descriptor = step_->descriptor;
            wait->wake = step_->wake;
            return false;
        }
        next_.status = step_->status;
        if (next_.status != ORVAM_OK) next_.data.clear();
        if (tracing()) {
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_);
            OrvamTransfer t{.module = nullptr,
                            .function = next_.function,
                            .first = next_.address + 1,
                            .count = next_.count,
                            .values = nullptr,
                            .result = next_.status,
                            .microseconds = static_cast<uint32_t>(us.count()),
                            .note = nullptr};
            // A failed read has no values to show; a write reports what it was given, whether or
            // not it succeeded.
            const bool moved = !reads(next_.function) || next_.status == ORVAM_OK;
            std::vector<uint8_t> unpacked;
            const std::vector<uint8_t>& data = reads(next_.function) ? next_.data : next_.sent;
            if (moved && bit_function(next_.function)) {
                unpacked.resize(next_.count);
                for (size_t i = 0; i < unpacked.size(); ++i) unpacked[i] = (data[i / 8] >> (i % 8)) & 1u;
                report(next_.id, t, nullptr, unpacked.data());
            } else {
                report(next_.id, t, moved ? reinterpret_cast<const uint16_t*>(data.data()) : nullptr, nullptr);
            }
        }
    }
    step_.reset();
    link_.reset();
    // Failures are recorded too, so the next round sees the same status instead of repeating the
    // transfer.
    entries_.push_back(std::move(next_));
    next_ = Entry{};
    kept_ = false;
    return true;
}

void Script::clear() {
    abandon();
    entries_.clear();
    cursor_ = 0;
}

void Script::abandon() {
    if (step_ && link_) link_->abandon(*step_);
    step_.reset();
    link_.reset();
    kept_ = false;
    next_ = Entry{};
}

}  // namespace tarvix::component
