"""Cuts the launcher's font out of an installed CJK font collection.

    subset_font.py PYFTSUBSET COLLECTION FAMILY OUTPUT CHARACTERS SOURCE_DIR

Takes the face named FAMILY from the collection, keeps only the characters the
launcher shows (its catalogues, forms, QML pages and the texts its sources pass
through the translation system, plus printable ASCII) and writes the subset to
OUTPUT with pyftsubset. CHARACTERS records how the font was made (options,
collection, characters kept), so a rebuild that would make the same font
leaves every file as it is.
"""

import html
import pathlib
import re
import subprocess
import sys

from fontTools.ttLib import TTCollection

# The text of every literal handed to tr(), QT_TR_NOOP() or translate() and the
# like; a context literal before it (QT_TRANSLATE_NOOP("ctx", "text")) is skipped.
TRANSLATED_LITERAL = re.compile(
    r'\b(?:tr|QT_TR_NOOP|QT_TRANSLATE_NOOP|translate)\s*\(\s*(?:"(?:[^"\\]|\\.)*"\s*,\s*)?"((?:[^"\\]|\\.)*)"')


def shown_texts(source_dir):
    root = pathlib.Path(source_dir)
    # Catalogues and forms are XML: entities stand for the characters shown.
    for pattern in ("lang/translation/*.ts", "src/*.ui"):
        for path in sorted(root.glob(pattern)):
            yield html.unescape(path.read_text(encoding="utf-8"))
    for path in sorted(root.glob("qml/ui/*.qml")):
        yield path.read_text(encoding="utf-8")
    for pattern in ("src/**/*.cpp", "src/**/*.h", "include/**/*.h"):
        for path in sorted(root.glob(pattern)):
            for match in TRANSLATED_LITERAL.finditer(path.read_text(encoding="utf-8")):
                yield match.group(1)


def characters(source_dir):
    kept = {chr(code) for code in range(0x20, 0x7F)}
    for text in shown_texts(source_dir):
        kept.update(ch for ch in text if ch.isprintable() and ord(ch) > 0x7E)
    return "".join(sorted(kept))


def face_index(collection, family):
    faces = TTCollection(collection, lazy=True).fonts
    for index, face in enumerate(faces):
        if face["name"].getDebugName(4) == family:
            return index
    names = ", ".join(face["name"].getDebugName(4) or "?" for face in faces)
    sys.exit(f"subset_font: no face '{family}' in {collection} (it holds: {names})")


def main(pyftsubset, collection, family, output, characters_file, source_dir):
    options = [f"--font-number={face_index(collection, family)}",
               # The copyright and licence records travel with the font.
               "--name-IDs=0,1,2,3,4,5,6,7,8,9,11,13,14",
               "--no-hinting"]
    source = pathlib.Path(collection).stat()
    recipe = (f"{' '.join(options)} {collection} {source.st_size} {source.st_mtime_ns}\n"
              f"{characters(source_dir)}\n")
    listing = pathlib.Path(characters_file)
    # Most source edits change no shown character: then nothing is written, and
    # the build (which looks at the files' times again) rebuilds nothing after it.
    if pathlib.Path(output).exists() and listing.exists() and listing.read_text(encoding="utf-8") == recipe:
        return
    text_file = listing.with_name("characters.txt")
    text_file.write_text(recipe.split("\n", 1)[1], encoding="utf-8")
    subprocess.run([pyftsubset, collection, *options, f"--text-file={text_file}", f"--output-file={output}"],
                   check=True)
    listing.write_text(recipe, encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    main(*sys.argv[1:])
