// The page's icons: every name used in markup (data-icon) or scripts maps to a lucide icon here,
// so the bundle carries only the icons the page draws.
import {
  AppWindow,
  ArrowUpRight,
  Brain,
  Check,
  ChevronRight,
  CircleAlert,
  Clock,
  Copy,
  Download,
  ExternalLink,
  FileText,
  FilePen,
  FilePlus,
  FolderCode,
  FolderTree,
  GitCommitHorizontal,
  Globe,
  House,
  Images,
  Laptop,
  LayoutTemplate,
  LoaderCircle,
  Lock,
  MessageCircle,
  MessageCircleQuestion,
  Paperclip,
  Play,
  RefreshCw,
  Rocket,
  RotateCw,
  Search,
  Send,
  ShieldCheck,
  Square,
  SquareTerminal,
  Trash2,
  Undo2,
  User,
  Users,
  X,
  createElement,
} from "lucide";

export const ICONS = {
  // Frame and workspace: tabs, terminal toggle, close buttons.
  home: House,
  workspace: FolderCode,
  terminal: SquareTerminal,
  x: X,
  // Chat card: send and stop, undo and clear, folding rows and their states.
  send: Send,
  square: Square,
  undo: Undo2,
  trash: Trash2,
  "chevron-right": ChevronRight,
  loader: LoaderCircle,
  check: Check,
  "circle-alert": CircleAlert,
  brain: Brain,
  // Tool rows (the terminal icon serves run_command and unknown tools).
  "file-text": FileText,
  "file-pen": FilePen,
  "folder-tree": FolderTree,
  search: Search,
  "message-circle-question": MessageCircleQuestion,
  "external-link": ExternalLink,
  "app-window": AppWindow,
  "shield-check": ShieldCheck,
  // Preview card: address bar, reload, run button.
  globe: Globe,
  reload: RotateCw,
  play: Play,
  // Import panel and backups.
  paperclip: Paperclip,
  "file-plus": FilePlus,
  // Team: role and sync chips, follower note, order list.
  user: User,
  users: Users,
  laptop: Laptop,
  refresh: RefreshCw,
  "git-commit": GitCommitHorizontal,
  lock: Lock,
  clock: Clock,
  "message-circle": MessageCircle,
  // Deploy bar.
  rocket: Rocket,
  "arrow-up-right": ArrowUpRight,
  copy: Copy,
  images: Images,
  "layout-template": LayoutTemplate,
  // Update button.
  download: Download,
};

// An svg element for the named icon, 16 × 16; an unknown name gives a plain square.
export function icon(name) {
  const svg = createElement(ICONS[name] || Square, { width: 16, height: 16, class: "icon" });
  svg.setAttribute("aria-hidden", "true");
  return svg;
}

// Puts the named icon in front of every element under root that has a data-icon attribute.
export function drawIcons(root = document) {
  for (const el of root.querySelectorAll("[data-icon]")) el.prepend(icon(el.dataset.icon));
}
