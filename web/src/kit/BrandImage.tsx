import win32 from "../../images/marks/win-32.png?inline";
import win48 from "../../images/marks/win-48.png?inline";
import win64 from "../../images/marks/win-64.png?inline";
import mac64 from "../../images/marks/mac-64.png?inline";
import win96 from "../../images/win-96.png";
import win192 from "../../images/win-192.png";
import mac112 from "../../images/mac-112.png";
import mac128 from "../../images/mac-128.png";
import mac224 from "../../images/mac-224.png";
import { platformKind, type PlatformKind } from "../runtime/environment";

export type BrandPlace = "brand" | "welcome" | "about";

const PICTURES: Record<BrandPlace, { windows: [string, string]; mac: [string, string] }> = {
  brand: { windows: [win32, win64], mac: [win32, win64] },
  welcome: { windows: [win48, win96], mac: [mac64, mac128] },
  about: { windows: [win96, win192], mac: [mac112, mac224] },
};

export function brandPictures(place: BrandPlace, platform: PlatformKind = platformKind): [string, string] {
  const set = PICTURES[place];
  return platform === "mac" ? set.mac : set.windows;
}

export function BrandImage({ place, className }: { place: BrandPlace; className?: string }) {
  const [one, two] = brandPictures(place);
  return (
    <img
      className={className ?? `brand-mark brand-${place}`}
      src={one}
      srcSet={`${one} 1x, ${two} 2x`}
      alt=""
      aria-hidden="true"
      draggable={false}
    />
  );
}
