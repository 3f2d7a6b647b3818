// The patch manifest, "manifest.json": the JSON keys of its records.

#include "formats/patchmanifest.h"

#include <iterator>

namespace sorvan::json {

namespace {
// Binds the manifest's keys to record members and decodes a text through them. The file and mirror
// lists point to element schemas of their own, which fill each appended record. A key missing from
// the text leaves its member at the default, without an error.
const fieldSchema patchFileFields[] = {
    textField<&patchFile::Path>("path"),
    textField<&patchFile::Sha256>("sha256"),
    integerField<&patchFile::Size>("size"),
    textField<&patchFile::BlockMap>("blockmap"),
};
const objectSchema patchFileSchema{patchFileFields, std::size(patchFileFields)};
const fieldSchema patchMirrorFields[] = {
    textField<&patchMirror::Url>("url"),
};
const objectSchema patchMirrorSchema{patchMirrorFields, std::size(patchMirrorFields)};
const fieldSchema manifestFields[] = {
    textField<&patchManifest::Version>("version"),
    listField<&patchManifest::Files>("files", patchFileSchema),
    textField<&patchManifest::Objects>("objects"),
    listField<&patchManifest::Mirrors>("mirrors", patchMirrorSchema),
};
} // namespace

const objectSchema manifestSchema{manifestFields, std::size(manifestFields)};

result<patchManifest> decodeManifest(std::string_view text)
{
    patchManifest manifest;
    // A null document also succeeds and gives an empty manifest; on failure the partly filled one
    // is dropped.
    if (auto err = decode(text, manifestSchema, &manifest, manifestLimits))
        return *err;
    return manifest;
}

} // namespace sorvan::json
