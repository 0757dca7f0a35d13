#ifndef VALKORIS_CHECK_BANNER_H
#define VALKORIS_CHECK_BANNER_H

namespace valkoris {

void PrintBanner();
void PrintUsage();

}  // namespace valkoris

#endif
