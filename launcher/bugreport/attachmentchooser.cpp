#include "bugreport/attachmentchooser.h"

namespace {
AttachmentChooser& testChooser()
{
    static AttachmentChooser chooser;
    return chooser;
}
} // namespace

void setAttachmentChooserForTesting(AttachmentChooser chooser)
{
    testChooser() = std::move(chooser);
}

const AttachmentChooser& attachmentChooserForTesting()
{
    return testChooser();
}
