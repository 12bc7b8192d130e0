#!/usr/bin/env bash
# Copies the four embedded fonts from Debian's font packages into resources/
# under the file names the editor's resource table expects, with each
# package's licence text beside them in resources/fonts-LICENSES/.
#
#   resources file           comes from                                   package                licence
#   Roboto-Regular.ttf       roboto/unhinted/RobotoTTF/Roboto-Regular.ttf fonts-roboto-unhinted  Apache-2.0
#   Michroma-Regular.ttf     play/Play-Regular.ttf  (wide, squared sans)  fonts-play             OFL-1.1
#   TG-BloodHound.ttf        lato/Lato-Black.ttf    (heavy display face)  fonts-lato             OFL-1.1
#   barcadboldital.ttf       lato/Lato-BlackItalic.ttf (bold italic)      fonts-lato             OFL-1.1
#
# The substitutes keep the original file names because the resource table
# (and so the embedded resource names) is fixed; the licence files say what
# each file really is. Re-run after a font package update.
set -euo pipefail
cd "$(dirname "$0")/../.."

fonts=/usr/share/fonts/truetype
dest=resources
licences=resources/fonts-LICENSES
mkdir -p "$licences"

copy() { # source, target name, package
  [[ -f "$1" ]] || { echo "missing $1: apt-get install $3" >&2; exit 1; }
  cp "$1" "$dest/$2"
}

copy "$fonts/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf" Roboto-Regular.ttf fonts-roboto-unhinted
copy "$fonts/play/Play-Regular.ttf" Michroma-Regular.ttf fonts-play
copy "$fonts/lato/Lato-Black.ttf" TG-BloodHound.ttf fonts-lato
copy "$fonts/lato/Lato-BlackItalic.ttf" barcadboldital.ttf fonts-lato

cp /usr/share/doc/fonts-roboto-unhinted/copyright "$licences/Roboto-Regular.ttf.copyright"
cp /usr/share/common-licenses/Apache-2.0 "$licences/Apache-2.0.txt"
cp /usr/share/doc/fonts-play/copyright "$licences/Michroma-Regular.ttf.copyright"
cp /usr/share/doc/fonts-lato/copyright "$licences/TG-BloodHound.ttf.copyright"
cp /usr/share/doc/fonts-lato/copyright "$licences/barcadboldital.ttf.copyright"

cat > "$licences/README.txt" <<'TXT'
Fonts embedded in QUILLBROOKE's editor. The file names are the ones the
editor's resource table uses; the fonts inside are these free fonts:

  Roboto-Regular.ttf    Roboto Regular         (Debian fonts-roboto-unhinted, Apache-2.0)
  Michroma-Regular.ttf  Play Regular           (Debian fonts-play, SIL OFL 1.1)
  TG-BloodHound.ttf     Lato Black             (Debian fonts-lato, SIL OFL 1.1)
  barcadboldital.ttf    Lato Black Italic      (Debian fonts-lato, SIL OFL 1.1)

Each *.copyright file is the Debian copyright file of the package the font
came from, with the full licence text; Apache-2.0.txt is the Apache licence.
The fonts are unmodified and are not sold by themselves.
Produced by tools/assets/copy_fonts.sh.
TXT
echo "fonts copied to $dest"
