"""Cuts the launcher's font out of an installed CJK font collection.

    subset_font.py PYFTSUBSET COLLECTION FAMILY OUTPUT CHARACTERS SOURCE_DIR

Takes the face named FAMILY from the collection, keeps only the characters the
launcher shows (its catalogues, forms, QML pages and the texts its sources pass
through the translation system, plus printable ASCII) and writes the subset to
OUTPUT with pyftsubset. The characters kept are written to CHARACTERS, one
line, so a rebuild shows what changed.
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
    text = characters(source_dir)
    pathlib.Path(characters_file).write_text(text + "\n", encoding="utf-8")
    subprocess.run(
        [pyftsubset, collection,
         f"--font-number={face_index(collection, family)}",
         f"--text-file={characters_file}",
         f"--output-file={output}",
         # The copyright and licence records travel with the font.
         "--name-IDs=0,1,2,3,4,5,6,7,8,9,11,13,14",
         "--no-hinting"],
        check=True)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    main(*sys.argv[1:])
