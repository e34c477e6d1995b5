// The page's entry module.
import "./bridge.js";
