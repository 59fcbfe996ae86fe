/*
 * Plays a module that answers each request with the correct answer or a chosen distortion of it.
 * The listener hands every frame to serve, which works out the correct answer, gives both to the
 * script and turns the reaction into the pieces, delays and closing that the listener carries out.
 * A script can use mutate to build that reaction. Register and bit contents are computed from
 * function and address alone, so a checker can work out the expected data without sharing state
 * with the module. The module has to be started before its address is of use, since the port is
 * picked then.
 */
#include "hostile_module.h"

#include <sys/socket.h>

namespace tarvix::sim {
namespace {

// Transaction, protocol and length take two bytes each and the unit one, so the function code sits
// at index 7.
constexpr size_t kHeader = 7;

// The protocol sends the high byte first: 0x12, 0x34 reads as 0x1234.
unsigned word_at(const uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

void put_word(uint8_t* p, unsigned value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// The answer a correct module gives, framed here from the protocol rules alone.
std::vector<uint8_t> correct_answer(const std::vector<uint8_t>& request) {
    // The function byte is read before the length is looked at, so a request needs at least eight
    // bytes.
    const uint8_t* pdu = request.data() + kHeader;
    size_t length = request.size() - kHeader;
    uint8_t function = pdu[0];
    // Copying the header returns the transaction and unit unchanged. The protocol and length
    // fields are overwritten at the end.
    std::vector<uint8_t> answer(request.begin(), request.begin() + kHeader);
    // Function, address and a quantity or value make five bytes. Anything shorter gets exception
    // 3, whatever its function.
    if (length < 5) {
        answer.insert(answer.end(), {static_cast<uint8_t>(function | 0x80), 3});
    } else if (function <= 4 && function >= 1) {
        unsigned first = word_at(pdu + 1), count = word_at(pdu + 3);
        bool bits = function <= 2;
        // Bits are rounded up to whole bytes, so 10 coils take 2. The byte count has a single byte
        // to fit in, which holds for up to 127 registers or 2040 bits.
        size_t bytes = bits ? (count + 7) / 8 : 2 * count;
        answer.push_back(function);
        answer.push_back(static_cast<uint8_t>(bytes));
        size_t data = answer.size();
        answer.resize(data + bytes, 0);
        for (unsigned i = 0; i < count; ++i) {
            // Bits are packed from the lowest up: item 9 lands in bit 1 of the second data byte.
            if (bits && hostile_bit(function, first + i)) answer[data + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            if (!bits) put_word(&answer[data + 2 * i], hostile_word(function, first + i));
        }
    } else if (function == 5 || function == 6 || function == 15 || function == 16) {
        // A write is confirmed by echoing its function, address and value or quantity. Nothing is
        // stored, so later reads still return the computed contents.
        answer.insert(answer.end(), pdu, pdu + 5);
    } else {
        answer.insert(answer.end(), {static_cast<uint8_t>(function | 0x80), 1});
    }
    put_word(&answer[2], 0);
    // The length counts what follows its own field, hence the 6: an answer of 11 bytes carries 5.
    put_word(&answer[4], static_cast<unsigned>(answer.size() - 6));
    return answer;
}

uint8_t random_byte(std::mt19937& random) { return static_cast<uint8_t>(random() & 0xFF); }

// Changes byte `at` to any other value.
void change(std::vector<uint8_t>& frame, size_t at, std::mt19937& random) {
    // The step is 1 to 255 modulo 256, so the result cannot be the old value; 0xFF plus 1 gives
    // 0x00.
    frame[at] = static_cast<uint8_t>(frame[at] + 1 + random() % 255);
}

bool is_read(const Exchange& e) { return e.request[kHeader] >= 1 && e.request[kHeader] <= 4; }

}  // namespace

// The function is mixed in so that a read answered from the wrong area shows up: address 0 holds
// 0xF968 for function 3 and 0xDE19 for function 4. Unsigned arithmetic wraps, and the low 16 bits
// are kept.
uint16_t hostile_word(int function, unsigned address) {
    return static_cast<uint16_t>((address * 40503u + static_cast<unsigned>(function) * 7919u) ^ 0xA5A5u);
}

// Functions 1 and 2 differ in their lowest bit, so a coil and the discrete input at the same
// address are always opposite.
bool hostile_bit(int function, unsigned address) {
    return (((address * 2654435761u) >> 13) ^ static_cast<unsigned>(function)) & 1u;
}

const char* mutation_name(Mutation m) {
    // Indexed by the enumerator's number, so the names must stay in the order of the enumeration.
    static const char* const kNames[kMutationCount] = {"correct",
                                                       "split",
                                                       "duplicate",
                                                       "next transaction",
                                                       "stray byte",
                                                       "other unit",
                                                       "other transaction",
                                                       "other protocol",
                                                       "other function",
                                                       "length field",
                                                       "byte count",
                                                       "echo",
                                                       "exception",
                                                       "truncated",
                                                       "garbage",
                                                       "late",
                                                       "drip",
                                                       "silence",
                                                       "close"};
    return kNames[static_cast<int>(m)];
}

// These mutations deliver the complete correct frame before anything else, so a client may succeed
// with the right data. Late and Drip send the same bytes but too slowly, and are left out.
bool mutation_keeps_answer(Mutation m) {
    return m == Mutation::Correct || m == Mutation::Split || m == Mutation::Duplicate ||
           m == Mutation::NextTransaction || m == Mutation::StrayByte;
}

// Cases that break have edited the frame or added to the pieces, and the frame goes in front at
// the end. Cases that return have built their whole reaction themselves.
Reaction mutate(Mutation m, const Exchange& e, std::mt19937& random, std::chrono::milliseconds timeout) {
    using std::chrono::milliseconds;
    std::vector<uint8_t> frame = e.correct;
    Reaction r;
    switch (m) {
        case Mutation::Correct: break;
        case Mutation::Split: {
            size_t at = 0;
            while (frame.size() - at > 1) {
                // Takes at least one byte and leaves at least one, so the final piece after the
                // loop is never empty. With 12 bytes left the cut is 1 to 11.
                size_t n = 1 + random() % (frame.size() - at - 1);
                r.pieces.push_back({{frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + n)},
                                    milliseconds(random() % 8 == 0 ? 1 : 0)});
                at += n;
            }
            r.pieces.push_back(
                {{frame.begin() + static_cast<long>(at), frame.end()}, milliseconds(random() % 8 == 0 ? 1 : 0)});
            return r;
        }
        case Mutation::Duplicate: r.pieces.push_back({frame}); break;
        case Mutation::NextTransaction: {
            std::vector<uint8_t> next = frame;
            put_word(&next[0], word_at(&next[0]) + 1);
            // The follow-up carries the next transaction number, which a client counting by one
            // would use for its next request. Inverting the bytes after the byte count keeps a
            // read answer well formed but makes its data wrong, so accepting it is noticed.
            for (size_t i = kHeader + 2; i < next.size(); ++i) next[i] = static_cast<uint8_t>(~next[i]);
            r.pieces.push_back({frame});
            r.pieces.push_back({next});
            return r;
        }
        case Mutation::StrayByte:
            r.pieces.push_back({frame});
            r.pieces.push_back({{random_byte(random)}});
            return r;
        case Mutation::OtherUnit: change(frame, 6, random); break;
        case Mutation::OtherTransaction: change(frame, random() % 2, random); break;
        case Mutation::OtherProtocol: change(frame, 2 + random() % 2, random); break;
        case Mutation::OtherFunction: change(frame, kHeader, random); break;
        case Mutation::LengthField: {
            unsigned length = word_at(&frame[4]);
            // For an answer of 11 bytes the true length is 5 and the field becomes 0, 4, 6 or
            // 65535, while the bytes sent stay as many as before.
            const unsigned choices[] = {0u, length - 1, length + 1, 0xFFFFu};
            put_word(&frame[4], choices[random() % 4]);
            break;
        }
        case Mutation::ByteCount:
        case Mutation::Echo:
            // Both mutations act on the kind of request: a read has its byte count moved by one,
            // and any other has one bit flipped among the four bytes after the function, where a
            // write echoes its address and value.
            if (is_read(e)) frame[kHeader + 1] = static_cast<uint8_t>(frame[kHeader + 1] + (random() % 2 ? 1 : -1));
            else frame[kHeader + 1 + random() % 4] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
        case Mutation::Exception:
            // Even the shortest correct answer has these nine bytes, so this only ever cuts. The
            // length becomes 3, and the random code need not be one the protocol defines.
            frame.resize(kHeader + 2);
            put_word(&frame[4], 3);
            frame[kHeader] = static_cast<uint8_t>(frame[kHeader] | 0x80);
            frame[kHeader + 1] = random_byte(random);
            break;
        case Mutation::Truncated:
            // Keeps between one byte and all but one, so the link closes with the frame
            // unfinished.
            frame.resize(1 + random() % (frame.size() - 1));
            r.close = true;
            break;
        case Mutation::Garbage:
            // Mostly at least a header's worth; now and then less, which only a time-out ends.
            frame.resize(random() % 8 == 0 ? 1 + random() % 6 : 7 + random() % 14);
            for (uint8_t& b : frame) b = random_byte(random);
            break;
        // Due 30 ms after the client's time-out. Returning here keeps the frame from also being
        // sent at once.
        case Mutation::Late: r.pieces.push_back({frame, timeout + milliseconds(30)}); return r;
        case Mutation::Drip:
            // With a time-out of 400 ms every byte gets a delay of 101 ms: no single delay reaches
            // the time-out, but those of an 11-byte answer add up to 1111 ms.
            for (uint8_t b : frame) r.pieces.push_back({{b}, timeout / 4 + milliseconds(1)});
            return r;
        // An empty reaction leaves the link open with nothing sent, so the client has to run into
        // its own time-out.
        case Mutation::Silence: return r;
        case Mutation::Close: r.close = true; return r;
    }
    // For Duplicate one copy is already in the list, and this puts the second before it.
    r.pieces.insert(r.pieces.begin(), Piece{frame});
    return r;
}

// The callback captures this, so the module must stay at its address while the listener can call
// it.
HostileModule::HostileModule(Script script)
    : script_(std::move(script)), listener_([this](const uint8_t* frame, size_t length) { return serve(frame, length); }) {}

// Stops the listener before the members go, as its callback uses the script and the request
// counter. After an explicit stop this is a second call.
HostileModule::~HostileModule() { stop(); }

// Port 0 lets the system choose a free one, which address() then reads from the listener.
uint16_t HostileModule::start() { return listener_.start("127.0.0.1", 0); }

void HostileModule::stop() { listener_.stop(); }

std::string HostileModule::address() const { return "127.0.0.1:" + std::to_string(listener_.port()); }

Answer HostileModule::serve(const uint8_t* frame, size_t length) {
    // Counted before the script runs, so requests met with silence or a closed link count too.
    ++requests_;
    std::vector<uint8_t> request(frame, frame + length);
    Exchange exchange{request, correct_answer(request)};
    Reaction reaction = script_(exchange);
    Answer answer;
    for (Piece& piece : reaction.pieces) answer.pieces.push_back({std::move(piece.bytes), piece.delay});
    answer.close = reaction.close;
    return answer;
}

}  // namespace tarvix::sim
