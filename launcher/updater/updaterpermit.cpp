#include "updater/updaterpermit.h"

#include "updater/updatergateway.h"

UpdaterPermit::UpdaterPermit(bool taken)
    : held(taken)
{ }

UpdaterPermit UpdaterPermit::take()
{
    updaterSemaphore.acquire(1);
    return UpdaterPermit(true);
}

UpdaterPermit UpdaterPermit::tryTake()
{
    return UpdaterPermit(updaterSemaphore.tryAcquire(1));
}

UpdaterPermit::UpdaterPermit(UpdaterPermit&& other) noexcept
    : held(other.held)
{
    other.held = false;
}

UpdaterPermit::~UpdaterPermit()
{
    release();
}

void UpdaterPermit::release()
{
    if (held) {
        held = false;
        updaterSemaphore.release(1);
    }
}
