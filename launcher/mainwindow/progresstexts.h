#pragma once

#include <QString>

#include <cstdint>

// The texts and the bar value of the installation progress display. A downloaded count above the total is taken
// as the total, so that neither the estimate nor the bar can run past the end.
namespace progresstexts {

// Downloaded and total in one unit chosen by the larger, such as "512\t/\t1024\tбайт".
QString sizeText(uint64_t bytesDownloaded, uint64_t totalBytes);

// "Осталось примерно\t5\tсек"; empty while the rate is unknown (0).
QString timeLeftText(uint64_t bytesPerSecond, uint64_t bytesDownloaded, uint64_t totalBytes);

// 0 to 100; 100 when there is nothing to download.
double percentDone(uint64_t bytesDownloaded, uint64_t totalBytes);

} // namespace progresstexts
