/*
 * Installs the user manual page and its picture into a per-user folder. Each file's bytes come
 * from the plug-in bundle's Resources folder when that file is readable and non-empty, otherwise
 * from resources embedded in the binary. writeUnlessIdentical compares size and then bytes before
 * writing, so an unchanged file is not rewritten. ensureUserCopy creates the folder first and,
 * unless forced, stops as soon as both files exist.
 */
#include "services/ManualHelper.h"

#include "TessalyResources.h"
#include "services/TslRuntimeOptions.h"

namespace
{
/** The embedded resource whose original file name is `name`, or nullptr. */
const char* findEmbedded (const char* name, int& size)
{
    size = 0;
    for (int i = 0; i < TessalyResources::namedResourceListSize; ++i)
        if (juce::String (TessalyResources::originalFilenames[i]) == name)
            return TessalyResources::getNamedResource (TessalyResources::namedResourceList[i], size);
    return nullptr;
}
} // namespace

juce::File ManualHelper::getUserManualDir()
{
    return TslRuntimeOptions::getProductFolder().getChildFile ("Manual 1.1");
}

juce::File ManualHelper::getUserManualPage()
{
    return getUserManualDir().getChildFile ("Manual.html");
}

juce::File ManualHelper::getBundleManualPath()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getSiblingFile ("Resources")
        .getChildFile ("Manual.html");
}

bool ManualHelper::writeUnlessIdentical (const juce::File& destination, const juce::File& preferred,
                                         const void* fallback, size_t fallbackSize)
{
    juce::MemoryBlock content;
    if (!(preferred.existsAsFile() && preferred.loadFileAsData (content) && content.getSize() > 0))
    {
        content.reset();
        if (fallback != nullptr)
            content.append (fallback, fallbackSize);
    }

    // Nothing to install (no bundle copy, resource missing): never replace a file with nothing.
    // A folder in the file's place is left alone (replacing would remove an empty one).
    if (content.isEmpty() || destination.isDirectory())
        return false;

    // Comparing sizes first rules out most changed files before the whole existing file is read
    // into memory.
    if (destination.existsAsFile() && destination.getSize() == (juce::int64) content.getSize())
    {
        juce::MemoryBlock existing;
        if (destination.loadFileAsData (existing) && existing == content)
            return false;
    }

    return destination.replaceWithData (content.getData(), content.getSize());
}

void ManualHelper::ensureUserCopy (bool force)
{
    const auto dir = getUserManualDir();
    const auto page = getUserManualPage();
    const auto picture = dir.getChildFile ("plugin-screenshot.png");
    dir.createDirectory();

    if (!force && page.existsAsFile() && picture.existsAsFile())
        return;

    const auto bundlePage = getBundleManualPath();
    int pageSize = 0, pictureSize = 0;
    const auto* embeddedPage = findEmbedded ("manual.html", pageSize);
    const auto* embeddedPicture = findEmbedded ("plugin-screenshot.png", pictureSize);

    writeUnlessIdentical (page, bundlePage, embeddedPage, (size_t) pageSize);
    // The picture is looked for beside the bundle's page, so both files come from the same
    // Resources folder.
    writeUnlessIdentical (picture, bundlePage.getSiblingFile ("plugin-screenshot.png"), embeddedPicture,
                          (size_t) pictureSize);
}
