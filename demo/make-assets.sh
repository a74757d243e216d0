#!/bin/sh
# Remakes the pictures and the backing clip of the demo show with ffmpeg (Debian package "ffmpeg").
# The files are committed; run this only to change them. Everything is drawn, nothing is fetched.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
show="$here/Demo Night at The Anchor"
pics="$show/assets/pictures"
mkdir -p "$pics" "$show/assets/video"
sans=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
serif=/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf
light=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# card FILE TOP-COLOUR BOTTOM-COLOUR TITLE SUBTITLE: a 320x180 title card on a vertical gradient
card() {
    ff -f lavfi -i "gradients=s=320x180:c0=$2:c1=$3:x0=0:y0=0:x1=0:y1=180:nb_colors=2" \
       -vf "drawbox=x=24:y=118:w=272:h=2:color=white@0.6:t=fill,\
drawtext=fontfile=$serif:text='$4':fontcolor=white:fontsize=26:x=(w-text_w)/2:y=70,\
drawtext=fontfile=$light:text='$5':fontcolor=white@0.85:fontsize=13:x=(w-text_w)/2:y=130,format=rgb24" \
       -frames:v 1 -update 1 "$1"
}

card "$show/assets/splash.png" 0x0b1a33 0x020409 "Demo Night" "at The Anchor  -  live tonight"
card "$pics/harbour-lights.png" 0x1d3557 0x05080f "Harbour Lights" "song 1"
card "$pics/salt-and-smoke.png" 0x4a1c0c 0x0d0604 "Salt and Smoke" "song 3"
card "$pics/tidewater-waltz.png" 0x0a3d4a 0x020c10 "Tidewater Waltz" "song 4"
card "$pics/set-break.png" 0x2b1450 0x08040f "Back in 15 minutes" "the bar is open"

# A harbour at dusk: sky gradient, a dark sea with moving-light stripes, and a quay line.
ff -f lavfi -i "color=c=black:s=320x180" \
   -vf "geq=r='if(lt(Y,110),40+Y*1.3,10+4*sin(X/9+Y/2))':g='if(lt(Y,110),20+Y*0.5,20+6*sin(X/7+Y/3))':b='if(lt(Y,110),90-Y*0.3,45+20*sin(X/11+Y/2.5))',\
drawbox=x=0:y=108:w=320:h=3:color=0x101010:t=fill,\
drawbox=x=230:y=80:w=8:h=28:color=0x1a1a1a:t=fill,\
drawbox=x=226:y=74:w=16:h=8:color=0xffd27a:t=fill" \
   -frames:v 1 -update 1 "$pics/harbour.png"

# Drifting smoke in amber.
ff -f lavfi -i "color=c=black:s=320x180" \
   -vf "geq=r='60+50*sin(X/23+sin(Y/17)*2)':g='25+20*sin(X/23+sin(Y/17)*2)':b='8'" \
   -frames:v 1 -update 1 "$pics/smoke.png"

# The anchor on pure green, for the keyed cue.
ff -f lavfi -i "color=c=0x00ff00:s=320x180" \
   -vf "drawtext=fontfile=$light:text='⚓':fontcolor=white:fontsize=120:x=(w-text_w)/2:y=(h-text_h)/2-8,\
drawtext=fontfile=$sans:text='THE ANCHOR':fontcolor=white:fontsize=16:x=(w-text_w)/2:y=150" \
   -frames:v 1 -update 1 "$pics/anchor-key.png"

# An eight-second loop of slow swell for the ballad: every term repeats after 200 frames (8 s at 25 fps).
ff -f lavfi -i "color=c=black:s=320x180:r=25:d=8" \
   -vf "geq=r='5':g='40+25*sin(2*PI*(X/160+N/200)+Y/14)':b='90+50*sin(2*PI*(X/106.666667-N/100)+Y/9)',format=yuv420p" \
   -c:v libx264 -preset veryslow -crf 32 -g 50 -movflags +faststart -an "$show/assets/video/tide-loop.mp4"
