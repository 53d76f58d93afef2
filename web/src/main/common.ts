// Small pieces every view of the main window shares.
import { useSyncExternalStore } from "react";
import { t } from "../i18n/instance";
import { languageName } from "../i18n/format";
import { browse } from "../library/browse";
import type { Place } from "../library/place";
import type { Space } from "../library/types";
import { libraryStatusStore } from "../runtime/libraryStatus";
import { platformKind } from "../runtime/environment";

export const lib = browse();

export const useReadOnly = () => libraryStatusStore.use((s) => !!s?.readOnly);

/** The toggle modifier of clicks and keys: Command on a Mac, Ctrl elsewhere. */
export const toggleKey = (e: { ctrlKey: boolean; metaKey: boolean }) => (platformKind === "mac" ? e.metaKey : e.ctrlKey);

export function placeName(place: Place, space: Space, mode?: string, comicsViewMode?: string): string {
  switch (place.kind) {
    case "all":
      if (space === "comic") return mode === "tree" ? t("library:scope.allComics") : comicsViewMode === "series" ? t("library:scope.allSeries") : t("library:scope.allIssues");
      return t("library:scope.allZerez");
    case "favourites":
      return t("library:scope.favourites");
    case "trash":
      return t("library:scope.trash");
    case "duplicates":
      return t("library:scope.duplicates");
    case "format":
      return place.value.toUpperCase();
    case "language":
      return place.value ? languageName(place.value) : t("library:scope.notStated");
    case "author":
    case "series":
    case "tag":
    case "collection":
    case "device":
      return place.name;
    case "names":
      return t(`sidebar:${place.of === "authors" && space === "comic" ? "creators" : place.of}`);
    case "addons":
      return t("sidebar:addons");
    case "stats":
      return t("sidebar:stats");
  }
}

/** Window width, following resizes. */
export function useWindowWidth(): number {
  return useSyncExternalStore(
    (cb) => {
      window.addEventListener("resize", cb);
      return () => window.removeEventListener("resize", cb);
    },
    () => window.innerWidth,
  );
}
