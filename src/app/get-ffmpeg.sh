#!/bin/sh
# Installs FFmpeg for Ulvo's fallback decoder from the system's packages (Debian's "ffmpeg").
# Ulvo starts it from the media options ("stáhnout...") and shows what it writes in a window of its own.
# As root it runs apt-get itself; otherwise through pkexec, which asks for the administrator's password.
# Without pkexec it says which command to run.
# The package lists are read again first: on a system installed a while ago, or never updated, they name package
# versions the mirrors no longer hold. Their refresh failing (no network) does not stop the installation itself.
# Exit status: 0 installed (or already there), 1 the installation failed, 2 it cannot be run from here.

echo "Instalace FFmpeg z balíčků systému (balíček ffmpeg)."

if ! command -v apt-get >/dev/null 2>&1; then
    echo "Tento systém nemá apt-get. Nainstalujte FFmpeg správcem balíčků své distribuce"
    echo "a v Ulvu pak stiskněte \"najít\"."
    exit 2
fi

if [ "$(id -u)" = 0 ]; then
    apt-get update
    apt-get install -y ffmpeg
    status=$?
elif command -v pkexec >/dev/null 2>&1; then
    echo "Systém se zeptá na heslo správce."
    pkexec /bin/sh -c 'apt-get update; apt-get install -y ffmpeg'
    status=$?
else
    echo "Program pkexec tu není, takže instalaci odsud spustit nejde."
    echo "Spusťte v terminálu:  sudo apt install ffmpeg"
    exit 2
fi

if [ "$status" -eq 0 ]; then
    echo "Hotovo: FFmpeg je nainstalovaný."
    exit 0
fi
echo "Instalace skončila chybou ($status)."
echo "Spusťte v terminálu:  sudo apt update && sudo apt install ffmpeg"
exit 1
