// Any bytes as an encrypted analyzer file, in both plaintext forms.
#include "Pexandro/crypt/cipherkit.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool jsonForm : {true, false}) {
        Pexandro::crypt::Crypt crypt("0123456789abcdef");
        try {
            crypt._decryptAES(text, "0123456789abcdef", jsonForm);
        } catch (const Pexandro::crypt::CryptError&) {
        }
    }
    return 0;
}
