#include "common/option_scan.h"

#include <cstring>

namespace valkoris {

namespace {

ScanItem Item(ScanEvent event, const OptionScanner& scanner, int index) {
  ScanItem item = {};
  item.event = event;
  item.index = index;
  item.argument = index < scanner.argc ? scanner.argv[index] : nullptr;
  return item;
}

// Refuses item's argument: the scan ends, or goes on after it.
ScanItem Stop(OptionScanner& scanner, const ScanItem& item) {
  scanner.next = scanner.style.readsOnAfterRefusal ? item.index + 1 : scanner.argc;
  return item;
}

const OptionSpec* FindLetter(const OptionScanner& scanner, char letter) {
  for (std::size_t i = 0; i < scanner.specCount; ++i) {
    if (scanner.specs[i].letter != 0 && scanner.specs[i].letter == letter) {
      return &scanner.specs[i];
    }
  }
  return nullptr;
}

const OptionSpec* FindName(const OptionScanner& scanner, const char* name, std::size_t length) {
  for (std::size_t i = 0; i < scanner.specCount; ++i) {
    const char* known = scanner.specs[i].longName;
    if (known != nullptr && std::strlen(known) == length &&
        std::strncmp(known, name, length) == 0) {
      return &scanner.specs[i];
    }
  }
  return nullptr;
}

// A run of the repeatable letter after "-", within its most.
int Repeats(const OptionStyle& style, const char* letters) {
  int count = 0;
  for (const char* p = letters; *p != '\0'; ++p, ++count) {
    if (style.repeatable == 0 || *p != style.repeatable) {
      return 0;
    }
  }
  return count <= style.mostRepeats ? count : 0;
}

// The spec's values from the arguments after the one at index.
ScanItem TakeFollowingValues(OptionScanner& scanner, ScanItem item) {
  const int wanted = item.spec->values;
  if (scanner.argc - 1 - item.index < wanted) {
    item.event = ScanEvent::kMissingValue;
    return Stop(scanner, item);
  }
  for (int i = 0; i < wanted; ++i) {
    item.values[i] = scanner.argv[item.index + 1 + i];
  }
  scanner.next = item.index + 1 + wanted;
  return item;
}

ScanItem LongOption(OptionScanner& scanner, ScanItem item) {
  const char* name = item.argument + 2;
  const char* equals = std::strchr(name, '=');
  const std::size_t length =
      equals == nullptr ? std::strlen(name) : static_cast<std::size_t>(equals - name);
  item.spec = FindName(scanner, name, length);
  item.asLong = true;
  if (item.spec == nullptr) {
    item.event = ScanEvent::kUnknown;
    return Stop(scanner, item);
  }
  if (equals == nullptr) {
    return TakeFollowingValues(scanner, item);
  }
  if (item.spec->values == 0) {
    item.event = ScanEvent::kUnwantedValue;
    return Stop(scanner, item);
  }
  if (!scanner.style.joinedValues || item.spec->values != 1) {
    item.event = ScanEvent::kUnknown;
    return Stop(scanner, item);
  }
  item.values[0] = equals + 1;
  scanner.next = item.index + 1;
  return item;
}

ScanItem ShortOption(OptionScanner& scanner, ScanItem item) {
  const char* letters = item.argument + 1;
  item.spec = FindLetter(scanner, letters[0]);
  if (item.spec == nullptr) {
    item.event = ScanEvent::kUnknown;
    return Stop(scanner, item);
  }
  if (letters[1] == '\0') {
    return TakeFollowingValues(scanner, item);
  }
  const int repeats = item.spec->values == 0 ? Repeats(scanner.style, letters) : 0;
  if (repeats > 0) {
    item.repeats = repeats;
    scanner.next = item.index + 1;
    return item;
  }
  if (scanner.style.joinedValues && item.spec->values == 1) {
    item.values[0] = letters + 1;
    scanner.next = item.index + 1;
    return item;
  }
  item.event = ScanEvent::kUnknown;
  return Stop(scanner, item);
}

}  // namespace

void StartOptionScan(OptionScanner& scanner, int argc, const char* const* argv,
                     const OptionSpec* specs, std::size_t specCount, const OptionStyle& style) {
  scanner.argc = argc;
  scanner.argv = argv;
  scanner.specs = specs;
  scanner.specCount = specCount;
  scanner.style = style;
  scanner.next = 1;
  scanner.optionsEnded = false;
}

ScanItem NextOption(OptionScanner& scanner) {
  if (scanner.next >= scanner.argc) {
    return Item(ScanEvent::kEnd, scanner, scanner.argc);
  }
  const int index = scanner.next;
  const char* argument = scanner.argv[index];
  const bool doubleDash = std::strcmp(argument, "--") == 0;
  if (doubleDash && !scanner.optionsEnded && scanner.style.doubleDashEndsOptions) {
    scanner.optionsEnded = true;
    scanner.next = index + 1;
    return NextOption(scanner);
  }
  if (scanner.optionsEnded || doubleDash || argument[0] != '-' || argument[1] == '\0') {
    const ScanItem operand = Item(ScanEvent::kOperand, scanner, index);
    if (!scanner.optionsEnded && !scanner.style.operandsAnywhere) {
      return Stop(scanner, operand);
    }
    scanner.next = index + 1;
    return operand;
  }
  ScanItem item = Item(ScanEvent::kOption, scanner, index);
  item.repeats = 1;
  return argument[1] == '-' ? LongOption(scanner, item) : ShortOption(scanner, item);
}

}  // namespace valkoris
