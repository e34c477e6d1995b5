// The page's entry module. Page parts that hook into the frame are imported before it starts.
import "./styles/main.css";
import { startFrame } from "./frame.js";
import "./workspace.js";
import "./chat.js";
import { startUpdater } from "./update.js";

startFrame();
startUpdater();
