// Builds against the installed library and prints its default settings.
#include <savrinscan.h>

#include <cstdio>

int main()
{
    savrin::SavrinScan dev;
    const savrin::SavrinConfig* cfg = dev.GetSavrinCfg();
    std::printf("dpi=%d side=%d type=%d threshold=%d light=%d double=%d\n", cfg->getDPI(), cfg->getScanSide(),
                cfg->getImageType(), cfg->getWhiteBlackThreshold(), cfg->getLightColor(),
                int(cfg->isDoublePaperCheck()));
    return 0;
}
