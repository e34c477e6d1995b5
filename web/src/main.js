// The page's entry module. Page parts that hook into the frame are imported before it starts.
import "./styles/main.css";
import { startFrame } from "./frame.js";
import { captureFor, useWorkspaceParts } from "./workspace.js";
import "./preview.js";
import "./chat.js";
import { useTeamParts } from "./team-panel.js";
import { initDeployBar, refreshDeployStatus, selectDeployTarget } from "./deploy.js";
import { startUpdater } from "./update.js";

useWorkspaceParts({ setDeployTarget: selectDeployTarget });
useTeamParts({ refreshDeployStatus });
startFrame();
initDeployBar(captureFor);
startUpdater();
