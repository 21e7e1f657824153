// Writes the logo, the brand symbol and the preview response into a
// resources folder:
//   velmora_generate_resources <resources folder>
// gives <folder>/images/Velmora_LOGO.png,
//       <folder>/images/Velmora_symbol_blue_transparent.png and
//       <folder>/preview/HD800S_Presentation_Preview.csv.
#include "tools/resource_generator/ResourceArt.h"

#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{

bool writePng(const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // Encoding goes to memory first, so a failed encode returns before an existing file is
    // touched.
    juce::MemoryOutputStream bytes;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(image, bytes))
        return false;
    return file.replaceWithData(bytes.getData(), bytes.getDataSize());
}

bool writeText(const std::string& text, const juce::File& file)
{
    // The result is not checked here: if the folder can't be made, the write below fails and
    // reports it.
    file.getParentDirectory().createDirectory();
    // Bytes go out as given, so the CSV keeps its LF line ends on every platform.
    return file.replaceWithData(text.data(), text.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: velmora_generate_resources <resources folder>\n";
        return 2;
    }
    // juce::File expects an absolute path, so a relative argument is resolved against the working
    // directory; an absolute one is taken as it is.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    // The chain stops at the first failure: if the symbol can't be written, the new logo stays and
    // the CSV is not attempted.
    const bool ok = writePng(velmora::tools::drawLogo(), folder.getChildFile("images/Velmora_LOGO.png"))
                 && writePng(velmora::tools::drawSymbol(),
                             folder.getChildFile("images/Velmora_symbol_blue_transparent.png"))
                 && writeText(velmora::tools::previewResponseCsv(),
                              folder.getChildFile("preview/HD800S_Presentation_Preview.csv"));
    if (!ok)
    {
        std::cerr << "Could not write the resources into " << folder.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "Resources written into " << folder.getFullPathName() << "\n";
    return 0;
}
