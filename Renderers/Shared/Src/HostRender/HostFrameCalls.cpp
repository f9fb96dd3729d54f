#include "HostRender/HostFrameCalls.h"

#include <cstring>

#include "HostSuites/HostSuites.h"
#include "MF/MediaFramework.h"
#include "QPixCacheSuite.h"
#include "QPixSuite.h"

void MakeFrameCacheText(const zubcore::Guid& frameKey, char (&text)[kFrameCacheTextSize]) {
    std::memset(text, 0, sizeof text);
    MF::GuidToPluginID(frameKey, text);
}

QPixHandle FindHostCachedFrame(const zubcore::Guid& frameKey) {
    const QPixCacheSuite* cache = GetQPixCacheSuite();
    // A cached buffer is handed over like a rendered one: without the QPix suite it could not
    // be given back.
    if (!cache || !cache->FindFrame || !GetQPixSuite())
        return nullptr;
    char text[kFrameCacheTextSize];
    MakeFrameCacheText(frameKey, text);
    QPixHandle frame = nullptr;
    // On a refusal the host keeps whatever it wrote; only a success hands a buffer over.
    if (cache->FindFrame(text, &frame) < 0)
        return nullptr;
    return frame;
}

void DisposeHostFrame(QPixHandle frame) {
    if (!frame)
        return;
    const QPixSuite* qpix = GetQPixSuite();
    if (qpix && qpix->Dispose)
        qpix->Dispose(frame);
}
