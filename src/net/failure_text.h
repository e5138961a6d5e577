#pragma once

#include <string>

namespace net {

// The user's words for a byte source's error text: says which layer failed,
// in the program's language, without the request-level details:
//   "HTTP 404 Not Found"                       -> "server odpovedel 404 (Not Found)"
//   "WinHttpSendRequest selhal (chyba 12029)"  -> "spojeni odmitnuto (na adrese nikdo neposloucha)"
//   "... (chyba 12175): <reason>"              -> "chyba TLS: <reason>"
//   "... (chyba 12002)"                        -> "server prestal posilat data (vyprsela lhuta)"
//   "... (chyba 12007)"                        -> "nezname jmeno serveru"
//   "... (chyba 12030)"                        -> "spojeni bylo preruseno"
// Any other text comes back unchanged. Pure text work; any thread.
std::string DescribeSourceFailure(const std::string& error);

// The text of a sequential source asked for bytes it has already let go.
extern const char* const kSeekRefusedText;

} // namespace net
