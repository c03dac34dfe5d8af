// tessaly-screenshot: renders the plug-in window headless (no display needed) into PNG files.
//
//   tessaly-screenshot --docs DIR       writes editor-normal.png, editor-bypassed.png,
//                                       editor-unsupported-rate.png and editor-about.png into DIR
//   tessaly-screenshot --manual FILE    writes the manual's picture (normal state) to FILE
//   --scale S                           renders at S times the 860 x 500 design size (default 1)
//
// The processor and editor are the real ones; meters and flags are set to fixed demo values so the
// pictures are reproducible. HOME points at a temporary folder so no user file is touched.
//
// Regenerating the committed pictures (from the source folder, after building the tool):
//   BUILD/tools/screenshot/tessaly-screenshot --docs docs
//   BUILD/tools/screenshot/tessaly-screenshot --manual resources/plugin-screenshot.png --scale 2
//   tools/screenshot/standalone-xvfb.sh BUILD docs/standalone-xvfb.png

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "ui/AboutOverlay.h"

#include <cstdlib>
#include <iostream>

namespace
{
enum class Scene
{
    normal,
    bypassed,
    unsupportedRate,
    about
};

void setUpScene (TessalyProAudioProcessor& processor, Scene scene)
{
    processor.parameters.getParameter ("strength")->setValueNotifyingHost (0.62f);
    processor.parameters.getParameter ("dereverb_amount")->setValueNotifyingHost (0.35f);
    processor.setUserTrackName ("VOX");
    processor.inputLevelDb = -14.0f;
    processor.outputLevelDb = -19.0f;
    processor.voiceActivity = 0.82f;
    processor.bypassed = scene == Scene::bypassed;
    processor.rateSupported = scene != Scene::unsupportedRate;
    processor.currentSampleRate = scene == Scene::unsupportedRate ? 32000 : 48000;
    processor.linkGroups = 1;
}

bool render (Scene scene, const juce::File& target, float scale)
{
    TessalyProAudioProcessor processor;
    setUpScene (processor, scene);

    std::unique_ptr<TessalyProAudioProcessorEditor> editor (
        dynamic_cast<TessalyProAudioProcessorEditor*> (processor.createEditor()));
    if (editor == nullptr)
        return false;

    editor->setSize (juce::roundToInt (860.0f * scale), juce::roundToInt (500.0f * scale));
    for (int i = 0; i < 400; ++i) // let the meter smoothing settle
        editor->updateFromProcessor();

    if (scene == Scene::about)
        editor->getAboutOverlay().setVisible (true);

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor.reset();

    target.getParentDirectory().createDirectory();
    target.deleteFile();
    juce::FileOutputStream out (target);
    juce::PNGImageFormat png;
    const bool ok = out.openedOk() && png.writeImageToStream (image, out);
    std::cout << (ok ? "wrote " : "FAILED ") << target.getFullPathName() << " (" << image.getWidth() << " x "
              << image.getHeight() << ")\n";
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    const auto home = juce::File::createTempFile ("tessaly-screenshot-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    juce::File docsDir, manualFile;
    float scale = 1.0f;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);
        if (option == "--docs")
            docsDir = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--manual")
            manualFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--scale")
            scale = juce::jlimit (0.2f, 2.0f, value.getFloatValue());
    }

    if (docsDir == juce::File() && manualFile == juce::File())
    {
        std::cerr << "usage: tessaly-screenshot [--docs DIR] [--manual FILE] [--scale S]\n";
        return 2;
    }

    bool ok = true;
    {
        juce::ScopedJuceInitialiser_GUI juce;

        if (docsDir != juce::File())
        {
            ok &= render (Scene::normal, docsDir.getChildFile ("editor-normal.png"), scale);
            ok &= render (Scene::bypassed, docsDir.getChildFile ("editor-bypassed.png"), scale);
            ok &= render (Scene::unsupportedRate, docsDir.getChildFile ("editor-unsupported-rate.png"), scale);
            ok &= render (Scene::about, docsDir.getChildFile ("editor-about.png"), scale);
        }

        if (manualFile != juce::File())
            ok &= render (Scene::normal, manualFile, scale);
    }

    home.deleteRecursively();
    return ok ? 0 : 1;
}
