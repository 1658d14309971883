// The message table of redirsh: its 70 texts from the message libraries, fetched once.
#pragma once

#include <initializer_list>
#include <string>

namespace redirsh {

constexpr int NMSG = 70;

// The message number of a table index: 6136 + n up to 63, 6275 + n - 64 for 64 to 68, 6281.
unsigned msg_number(int index);
// The text of a table index as fetched (with its line end; "" when the library has none).
// The first call fetches the whole table; a text that cannot be copied prints "Out of memory"
// and ends the process with 254.
const std::string &msg(int index);
// The text with %1 .. %9 replaced by the inserts.
std::string msgf(int index, std::initializer_list<std::string> inserts);
// The text of an error number: its message, else table message 3 with the number.
std::string error_text(unsigned err);

} // namespace redirsh
