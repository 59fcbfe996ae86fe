/*
 * Builds the fixed set of protective headers and, from them, complete plain-text answers that can
 * be written to a raw socket without going through the HTTP library.
 */
#include "page/http_answers.h"

#include <sys/socket.h>

namespace tarvix::gateway {

const httplib::Headers& protective_headers() {
    static const httplib::Headers headers = {
        {"Content-Security-Policy",
         "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
         "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    };
    return headers;
}

std::string short_answer(int status, std::string_view reason, std::string_view text) {
    // The newline is added before the length is taken, so Content-Length covers it: "busy" is sent
    // as 5 bytes.
    std::string body = std::string(text) + "\n";
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [key, value] : protective_headers()) answer += key + ": " + value + "\r\n";
    answer += "Cache-Control: no-store\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return answer;
}

void send_short_answer(int socket, int status, std::string_view reason, std::string_view text) {
    std::string answer = short_answer(status, reason, text);
    // One attempt only: a full socket buffer may cut the answer short or drop it, and MSG_NOSIGNAL
    // keeps a closed peer from raising SIGPIPE, which by default would end the process.
    [[maybe_unused]] auto sent = ::send(socket, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace tarvix::gateway
