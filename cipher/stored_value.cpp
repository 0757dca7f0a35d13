#include "cipher/stored_value.h"

#include <cstring>

#include "common/secure_wipe.h"

namespace valkoris {

BlowfishContext ValueContext;

namespace {

unsigned char HexDigit(char ch) {
  const unsigned char code = static_cast<unsigned char>(ch);
  if (code >= 'A' && code <= 'F') {
    return static_cast<unsigned char>(code - 55);
  }
  return static_cast<unsigned char>(code - 48);
}

std::uint32_t LoadLittleEndian(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void StoreLittleEndian(std::uint32_t word, unsigned char* bytes) {
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(word >> (8 * i));
  }
}

}  // namespace

void CryptBlock(const BlowfishContext& context, unsigned char* block, BlockDirection direction) {
  std::uint32_t left = LoadLittleEndian(block);
  std::uint32_t right = LoadLittleEndian(block + 4);
  if (direction == BlockDirection::kEncrypt) {
    BlowfishEncrypt(context, left, right);
  } else {
    BlowfishDecrypt(context, left, right);
  }
  StoreLittleEndian(left, block);
  StoreLittleEndian(right, block + 4);
  SecureWipe(&left, sizeof left);
  SecureWipe(&right, sizeof right);
}

void HexToBin(const char* text, std::size_t count, unsigned char* out) {
  for (std::size_t i = 0; i < count / 2; ++i) {
    out[i] = static_cast<unsigned char>(16 * HexDigit(text[2 * i]) + HexDigit(text[2 * i + 1]));
  }
}

void DecryptValue(const char* stored, const unsigned char* key, int keyLength, char* plain,
                  std::size_t plainSize) {
  if (plainSize == 0) {
    return;
  }
  plain[0] = '\0';
  BlowfishInit(ValueContext, key, keyLength);

  const std::size_t blocks = std::strlen(stored) / kHexDigitsPerBlock;
  std::size_t written = 0;
  bool ended = false;
  unsigned char block[kBlockBytes];
  for (std::size_t b = 0; b < blocks && !ended; ++b) {
    HexToBin(stored + kHexDigitsPerBlock * b, kHexDigitsPerBlock, block);
    CryptBlock(ValueContext, block, BlockDirection::kDecrypt);
    for (std::size_t i = 0; i < kBlockBytes && !ended; ++i) {
      if (block[i] == 0 || written + 1 >= plainSize) {
        ended = true;
      } else {
        plain[written++] = static_cast<char>(block[i]);
      }
    }
  }
  plain[written] = '\0';
  SecureWipe(block, sizeof block);
  BlowfishWipe(ValueContext);
}

bool EncryptValue(const char* plain, const unsigned char* key, int keyLength, char* hex,
                  std::size_t hexSize) {
  static const char kDigits[] = "0123456789ABCDEF";
  const std::size_t length = std::strlen(plain);
  const std::size_t digits = StoredDigitsFor(length);
  if (hexSize == 0 || digits + 1 > hexSize) {
    if (hexSize > 0) {
      hex[0] = '\0';
    }
    return false;
  }
  BlowfishContext context;
  BlowfishInit(context, key, keyLength);
  unsigned char block[kBlockBytes];
  for (std::size_t b = 0; b * kHexDigitsPerBlock < digits; ++b) {
    std::memset(block, 0, sizeof block);
    const std::size_t offset = b * kBlockBytes;
    const std::size_t take = length - offset < kBlockBytes ? length - offset : kBlockBytes;
    std::memcpy(block, plain + offset, take);
    CryptBlock(context, block, BlockDirection::kEncrypt);
    for (std::size_t i = 0; i < kBlockBytes; ++i) {
      hex[b * kHexDigitsPerBlock + 2 * i] = kDigits[block[i] >> 4];
      hex[b * kHexDigitsPerBlock + 2 * i + 1] = kDigits[block[i] & 0x0F];
    }
  }
  hex[digits] = '\0';
  SecureWipe(block, sizeof block);
  BlowfishWipe(context);
  return true;
}

}  // namespace valkoris
