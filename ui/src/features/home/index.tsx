// The home screen, the index route of the main layout.
export { HomePage } from "./HomePage";
