// SPDX-License-Identifier: Apache-2.0
// `footer generate`: a synthetic footer written from a JSON description.
#include <fmt/format.h>

#include "commands/commands.h"
#include "host/footer/footer_synth.h"
#include "host/io/output_file.h"
#include "host/plugin/calls.h"

namespace sensorhost {

namespace {

// Turns a JSON description into the bytes of a synthetic footer and writes them to a file.
// runFooterGenerate reads, parses, synthesizes and writes, then reports the result as a line of
// text or as a JSON object that also carries a hash of the bytes. addFooterGenerateCommand binds
// the two paths of this struct to the command line and registers the run as a callback.
struct FooterGenerateOptions {
    std::string descriptionPath;
    std::string footerOut;
};

int runFooterGenerate(const GlobalOptions& g, const FooterGenerateOptions& o) {
    const Json d = parseJsonText(readInputFile(o.descriptionPath, kFooterDescriptionFile),
                                 o.descriptionPath);
    // The second argument names the root of the description: for d.json it is "d.json: $".
    const auto bytes = synthesizeFooter(d, o.descriptionPath + ": $");
    writeOutputFile(o.footerOut, bytes.data(), bytes.size(), "footer file");
    if (g.json) {
        Json out = Json::object();
        out["description"] = o.descriptionPath;
        out["file"] = o.footerOut;
        out["bytes"] = bytes.size();
        out["fnv1a64"] = fnv1a64(bytes.data(), bytes.size());
        emitJson(out);
        return kExitOk;
    }
    fmt::print("{}: {} bytes\n", o.footerOut, bytes.size());
    return kExitOk;
}

}  // namespace

void addFooterGenerateCommand(CLI::App& footer, const CommandContext& context) {
    // The parser fills this struct through references after the function has returned; the
    // callback's copy of the pointer keeps it alive.
    auto o = std::make_shared<FooterGenerateOptions>();
    auto* generate = footer.add_subcommand("generate",
                                           "write a synthetic footer from a JSON "
                                           "description");
    generate->add_option("DESCRIPTION", o->descriptionPath,
                         "footer description JSON (a regular file of at most " +
                                 sizeText(kFooterDescriptionFile.maxBytes) + ")")
            ->required();
    generate->add_option("OUT", o->footerOut, "footer file to write")->required();
    context.onChosen(generate, [&g = context.global, o] { return runFooterGenerate(g, *o); });
}

}  // namespace sensorhost
