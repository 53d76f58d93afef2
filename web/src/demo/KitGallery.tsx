// Every control and layer of the interface kit on one page (demo mode, ?kit).
import { useRef, useState } from "react";
import {
  Badge,
  Banner,
  BrandImage,
  Button,
  CaptionButtons,
  Checkbox,
  ConfirmDialog,
  CountBadge,
  CoverImage,
  Dialog,
  EmptyState,
  FavouriteMark,
  FavouriteToggle,
  FieldError,
  FieldHint,
  FilterChip,
  FormatLabel,
  GLYPH_NAMES,
  Glyph,
  ICON_NAMES,
  Icon,
  IconButton,
  InlineMessage,
  KeyButton,
  KeyCaps,
  Menu,
  PlaceholderCover,
  Popover,
  ProgressGroove,
  ProgressRow,
  QuietButton,
  Radio,
  SearchField,
  Segmented,
  Skeleton,
  Splitter,
  StarRating,
  Steps,
  Switch,
  Tag,
  TextArea,
  TextField,
  ToastStack,
  Tooltip,
  showToast,
  justClosedBy,
  type MenuEntry,
} from "../kit";
import { errorText } from "../runtime/errors";

const chrome = new URLSearchParams(location.search).has("chrome");

export default function KitGallery() {
  const [checked, setChecked] = useState<boolean | "mixed">("mixed");
  const [radio, setRadio] = useState("a");
  const [on, setOn] = useState(true);
  const [seg, setSeg] = useState<"grid" | "list" | "shelf">("grid");
  const [rating, setRating] = useState<number | null>(7);
  const [fav, setFav] = useState(false);
  const [width, setWidth] = useState(240);
  const [dialog, setDialog] = useState(false);
  const [second, setSecond] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [popover, setPopover] = useState(false);
  const [menu, setMenu] = useState(false);
  const [picked, setPicked] = useState("");
  const popTrigger = useRef<HTMLButtonElement>(null);
  const menuTrigger = useRef<HTMLButtonElement>(null);

  const entries: MenuEntry[] = [
    { heading: "View" },
    { id: "grid", label: "Grid", icon: "grid", shortcut: "Mod+1", checked: seg === "grid", radio: true, onSelect: () => setSeg("grid") },
    { id: "list", label: "List", icon: "list", shortcut: "Mod+2", checked: seg === "list", radio: true, onSelect: () => setSeg("list") },
    "separator",
    { id: "sort", label: "Sort by", icon: "sort", submenu: [
      { id: "title", label: "Title", onSelect: () => setPicked("title") },
      { id: "author", label: "Author", onSelect: () => setPicked("author") },
    ] },
    { id: "open-dialog", label: "Open a dialog…", description: "A dialog opened from a menu", onSelect: () => setDialog(true) },
    { id: "off", label: "Unavailable", disabled: true, note: "soon" },
    { remark: "Choices apply to this view only." },
  ];

  return (
    <div className="zb sheet lamp kit-gallery" data-testid="kit">
      {chrome ? <CaptionButtons state={{ hover: "close", pressed: null, maximized: false, active: true }} /> : null}
      <section>
        <h2>Buttons</h2>
        <div className="row">
          <KeyButton icon="plus">Add books</KeyButton>
          <Button icon="import">Import</Button>
          <QuietButton icon="filter">Filter</QuietButton>
          <IconButton icon="gear" label="Settings" shortcut="Mod+," />
          <IconButton icon="x" small label="Close" />
          <KeyButton loading>Saving</KeyButton>
          <Tooltip label="Not now">
            <Button disabled data-testid="disabled-button" onClick={() => setPicked("disabled-ran")}>
              Disabled
            </Button>
          </Tooltip>
          <Button state="hover">Hover</Button>
          <Button state="pressed">Pressed</Button>
          <Button state="focus">Focus</Button>
          <CountBadge n={12} />
          <KeyCaps combo="Mod+Shift+K" />
        </div>
      </section>
      <section>
        <h2>Messages</h2>
        <Banner tone="info" title="Heads up." text="Three books have no cover." more={2} dismissLabel="Dismiss" onDismiss={() => {}} />
        <Banner tone="warning" title="Almost full." text="The reader has 40 MB left." action={<Button>Free space</Button>} />
        <Banner tone="error" title="Locked." text={errorText({ code: "conflict", message: "", detail: "library_locked" })} dismissLabel="Dismiss" />
        <Banner tone="success" text="All books sent." />
        <InlineMessage tone="error" text="The port is taken." />
      </section>
      <section>
        <h2>Choices</h2>
        <div className="row">
          <Checkbox checked={checked} onChange={setChecked} label="Mixed start" aria-label="Mixed start" />
          <Checkbox checked={false} disabled label="Disabled" />
          <Radio checked={radio === "a"} onSelect={() => setRadio("a")} label="Alpha" />
          <Radio checked={radio === "b"} onSelect={() => setRadio("b")} label="Beta" />
          <Switch checked={on} onChange={setOn} label="Notifications" aria-label="Notifications" />
          <Switch checked busy label="Busy" />
          <Segmented
            label="View"
            value={seg}
            onChange={setSeg}
            segments={[
              { value: "grid", label: "Grid", icon: "grid" },
              { value: "list", label: "List", icon: "list" },
              { value: "shelf", label: "Shelf", icon: "shelf", tooltip: "Books on a shelf" },
            ]}
          />
        </div>
      </section>
      <section>
        <h2>Fields</h2>
        <div className="row">
          <TextField placeholder="Title" icon="book" aria-label="Title" />
          <TextField placeholder="Port" error defaultValue="80" aria-label="Port" aria-describedby="port-error" />
          <SearchField clearLabel="Clear" shortcut="Mod+K" placeholder="Search" aria-label="Search" defaultValue="Tolstoy" />
          <TextField placeholder="Disabled" disabled aria-label="Disabled field" />
        </div>
        <FieldError id="port-error" text="Choose a port from 1024 to 65535." />
        <FieldHint text="The catalog listens on this port." />
        <TextArea placeholder="Notes" aria-label="Notes" />
      </section>
      <section>
        <h2>Tokens</h2>
        <div className="row">
          <FilterChip name="Author" value="Tolstoy" removeLabel="Remove" onRemove={() => {}} />
          <Tag text="classics" removeLabel="Remove" onRemove={() => {}} />
          <Tag text="broken" error />
          <Badge text="New" tone="info" icon="star" />
          <Badge text="Sent" tone="success" />
          <FormatLabel text="epub" />
          <FormatLabel text="kepub" derived />
        </div>
      </section>
      <section>
        <h2>Progress</h2>
        <ProgressRow title="Importing" figure="42 of 120" value={35} />
        <ProgressGroove label="Working" />
        <ProgressGroove value={80} tone="success" thick />
        <Steps steps={[{ label: "Choose", status: "done" }, { label: "Check", status: "current" }, { label: "Move" }, { label: "Failed", status: "error" }]} />
        <div className="row">
          <Skeleton width={120} height={14} />
          <Skeleton width={80} height={14} />
        </div>
      </section>
      <section>
        <h2>Rating, ribbon, splitter</h2>
        <div className="row">
          <StarRating value={rating} onChange={setRating} label="Rating" />
          <span data-testid="rating">{rating ?? "none"}</span>
          <FavouriteToggle value={fav} onChange={setFav} label="Favorite" addHint="Add to favorites" removeHint="Remove from favorites" />
          <FavouriteMark label="Favorite" />
          <div className="split-demo" style={{ width: width + 20 }}>
            <div className="split-pane" style={{ width }} />
            <Splitter value={width} min={160} max={400} initial={240} onChange={setWidth} label="Resize" />
          </div>
        </div>
      </section>
      <section>
        <h2>Covers and pictures</h2>
        <div className="row covers">
          <PlaceholderCover title="War and Peace" author="Leo Tolstoy" />
          <PlaceholderCover title="« Преступление и наказание »" author="Фёдор Достоевский" />
          <PlaceholderCover title="Light cloth" author="Someone" cloth={4} />
          <CoverImage source="data:image/png;base64,broken" title="Broken picture" author="Nobody" />
          <BrandImage place="brand" />
          <BrandImage place="welcome" />
          <BrandImage place="about" />
        </div>
        <EmptyState icon="search" title="Nothing found" text="Try fewer words." pencil actions={<Button>Clear search</Button>} />
      </section>
      <section>
        <h2>Icons and glyphs</h2>
        <div className="icon-grid">
          {ICON_NAMES.map((n) => (
            <span key={n} title={n}>
              <Icon name={n} />
            </span>
          ))}
        </div>
        <div className="icon-grid">
          {GLYPH_NAMES.map((n) => (
            <span key={n} title={n}>
              <Glyph name={n} />
            </span>
          ))}
        </div>
      </section>
      <section>
        <h2>Layers</h2>
        <div className="row">
          <Button onClick={() => setDialog(true)}>Open dialog</Button>
          <Button onClick={() => setConfirm(true)}>Confirm</Button>
          <Button ref={popTrigger} onClick={() => !justClosedBy(popTrigger.current) && setPopover((v) => !v)}>
            Popover
          </Button>
          <Button ref={menuTrigger} aria-haspopup="menu" onClick={() => !justClosedBy(menuTrigger.current) && setMenu((v) => !v)}>
            Menu
          </Button>
          <Button onClick={() => showToast({ message: "Moved 3 books to the trash.", action: { label: "Undo", run: () => setPicked("undone") } })}>Toast</Button>
          <Button onClick={() => showToast({ message: errorText({ code: "disk_full", message: "" }), error: true, code: "disk_full" })}>Error toast</Button>
          <span data-testid="picked">{picked}</span>
        </div>
      </section>

      <Dialog
        open={dialog}
        title="Edit details"
        description="Changes are saved when you close."
        icon="edit"
        onClose={() => setDialog(false)}
        closeLabel="Close"
        footer={
          <>
            <Button onClick={() => setSecond(true)}>Another</Button>
            <Button onClick={() => showToast({ message: "Saved a draft." })}>Toast here</Button>
            <KeyButton onClick={() => setDialog(false)}>Done</KeyButton>
          </>
        }
      >
        <TextField placeholder="Title" aria-label="Dialog title" />
        <TextField placeholder="Author" aria-label="Dialog author" />
      </Dialog>
      <Dialog open={second} title="Second" size="s" onClose={() => setSecond(false)} closeLabel="Close" footer={<KeyButton onClick={() => setSecond(false)}>OK</KeyButton>}>
        <p>Stacked on top.</p>
      </Dialog>
      <ConfirmDialog
        open={confirm}
        title="Delete 3 books?"
        description="Their files move to the trash."
        icon="trash"
        facts="3 books, 12 MB"
        goLabel="Delete"
        goIcon="trash"
        keepLabel="Keep"
        onGo={() => setConfirm(false)}
        onKeep={() => setConfirm(false)}
      />
      <Popover open={popover} anchor={popTrigger.current} trigger={popTrigger.current} label="Details" onClose={() => setPopover(false)}>
        <p>A popover with a field.</p>
        <TextField placeholder="Name" aria-label="Popover name" />
      </Popover>
      <Menu open={menu} anchor={menuTrigger.current} trigger={menuTrigger.current} label="View options" entries={entries} onClose={() => setMenu(false)} />
      <ToastStack closeLabel="Close" />
    </div>
  );
}
