// The home screen, the index route of the main layout.
import { FirstScreen } from "@/screens/FirstScreen";

export function HomePage() {
  return <FirstScreen />;
}
